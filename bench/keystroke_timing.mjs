// Keystroke timing shared by the page benches: search terms typed one keystroke at a time and
// taken back, and each keystroke (the input's value set and its input event raised) timed to
// the list's next DOM mutation. React renders a discrete event's update before the event
// returns; a keystroke that leaves the list as it was counts as null after `quietMs`.

export function typedTerms(words) {
  const terms = [];
  for (const word of words) {
    for (let i = 1; i <= word.length; i++) terms.push(word.slice(0, i));
    for (let i = word.length - 1; i >= 0; i--) terms.push(word.slice(0, i));
  }
  return terms;
}

export function timeKeystrokes(browser, inputSel, listSel, sequence, quietMs) {
  return browser.executeAsync(
    function (inputSel, listSel, sequence, quietMs, done) {
      const input = document.querySelector(inputSel);
      const list = document.querySelector(listSel);
      const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set;
      const out = [];
      let i = 0;
      const next = () => {
        if (i >= sequence.length) return done(out);
        const term = sequence[i++];
        let settled = false;
        const finish = (value) => {
          if (settled) return;
          settled = true;
          observer.disconnect();
          out.push(value);
          requestAnimationFrame(() => setTimeout(next, 0));
        };
        const observer = new MutationObserver(() => finish(performance.now() - t0));
        setTimeout(() => finish(null), quietMs);
        observer.observe(list, { childList: true, subtree: true, characterData: true });
        const t0 = performance.now();
        setter.call(input, term);
        input.dispatchEvent(new Event("input", { bubbles: true }));
      };
      next();
    },
    inputSel,
    listSel,
    sequence,
    quietMs,
  );
}
