// A bounded map that keeps what was used last: a hit moves its entry to the newest place, and
// entries go oldest first once there are more than `limit` of them or their weights (a text's
// length, say) add up to more than `maxWeight`.
export interface RecentCache<K, V> {
  get(key: K): V | undefined;
  set(key: K, value: V): void;
  has(key: K): boolean;
  clear(): void;
  readonly size: number;
}

export function recentCache<K, V>(limit: number, weigh: (key: K, value: V) => number = () => 0, maxWeight = Infinity): RecentCache<K, V> {
  const entries = new Map<K, { value: V; weight: number }>();
  let total = 0;
  const drop = (key: K) => {
    const entry = entries.get(key);
    if (!entry) return;
    entries.delete(key);
    total -= entry.weight;
  };
  return {
    get(key) {
      const entry = entries.get(key);
      if (!entry) return undefined;
      entries.delete(key);
      entries.set(key, entry);
      return entry.value;
    },
    set(key, value) {
      drop(key);
      const weight = weigh(key, value);
      entries.set(key, { value, weight });
      total += weight;
      for (const oldest of entries.keys()) {
        if (entries.size <= limit && total <= maxWeight) break;
        drop(oldest);
      }
    },
    has: (key) => entries.has(key),
    clear() {
      entries.clear();
      total = 0;
    },
    get size() {
      return entries.size;
    },
  };
}
