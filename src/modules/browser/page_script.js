// The page side of browser automation, run again before every page-API call: it numbers the
// interactive elements of the page (attribute data-tvn-idx, counter window.__tvnIdx) and
// offers window.__tvnApi to click, fill, scroll, search and read them. Re-running it keeps
// the counter and the numbers and replaces the functions. Numbers live as long as the
// document: a navigation or reload starts again from 0.
(function () {
  var w = window;
  if (typeof w.__tvnIdx !== 'number') w.__tvnIdx = 0;
  if (!w.__tvnApi) w.__tvnApi = {};
  var api = w.__tvnApi;
  var SEL = 'a,button,input,select,textarea,[role=button],[role=link],[contenteditable]';
  var ATTRS = ['title', 'aria-label', 'placeholder', 'name', 'id', 'alt'];

  function ensureIdx(el) {
    var have = el.getAttribute('data-tvn-idx');
    if (have !== null) return Number(have);
    var n = w.__tvnIdx;
    w.__tvnIdx = n + 1;
    el.setAttribute('data-tvn-idx', String(n));
    return n;
  }

  function visible(el) {
    var r = el.getBoundingClientRect();
    if (!r || !(r.width > 0) || !(r.height > 0)) return false;
    var style = w.getComputedStyle(el);
    return style.visibility !== 'hidden' && style.display !== 'none';
  }

  function interactive() {
    var out = [];
    var all = document.querySelectorAll(SEL);
    for (var i = 0; i < all.length; i++) {
      if (all[i].disabled === true || !visible(all[i])) continue;
      out.push(all[i]);
    }
    return out;
  }

  function findIdx(number) {
    var key = String(Number(number));
    var all = document.querySelectorAll('[data-tvn-idx]');
    for (var i = 0; i < all.length; i++) if (all[i].getAttribute('data-tvn-idx') === key) return all[i];
    return null;
  }

  function byIdx(number) {
    var el = findIdx(number);
    if (!el) throw new Error('no element with index ' + number);
    return el;
  }

  function bySel(selector) {
    var el = document.querySelector(selector);
    if (!el) throw new Error('no element matching selector: ' + selector);
    return el;
  }

  // The number of the closest interactive ancestor-or-self (hidden or disabled ones count).
  function nearest(el) {
    var hit = el && el.closest ? el.closest(SEL) : null;
    return hit ? ensureIdx(hit) : null;
  }

  function tagOf(el) {
    return el.tagName.toLowerCase();
  }

  function typeOf(el) {
    var tag = tagOf(el);
    if (tag === 'input') return el.type || 'text';
    if (tag === 'textarea') return 'textarea';
    if (tag === 'select') return 'select';
    if (tag === 'button' || tag === 'a') return el.getAttribute('role') || tag;
    if (el.isContentEditable) return 'contenteditable';
    return '';
  }

  function describe(el) {
    var tag = tagOf(el);
    var d = { index: ensureIdx(el), tag: tag };
    var put = function (key, value) {
      if (value) d[key] = value;
    };
    put('type', typeOf(el));
    put('text', String(el.innerText || '').trim().slice(0, 200));
    if (tag === 'input' || tag === 'textarea') put('value', String(el.value || '').slice(0, 200));
    put('placeholder', el.getAttribute('placeholder') || '');
    put('ariaLabel', el.getAttribute('aria-label') || '');
    if (tag === 'a') put('href', el.getAttribute('href') || '');
    if (tag === 'select') {
      var options = Array.prototype.slice.call(el.options || [], 0, 100).map(function (o) {
        return { text: o.text, value: o.value };
      });
      if (options.length) d.options = options;
    }
    return d;
  }

  // Sets a value the way typing would: through the element's own prototype setter, so
  // frameworks that track the value (React) see the change, then input and change events.
  function setValue(el, text) {
    if (el.focus) el.focus();
    if (el.isContentEditable) {
      el.textContent = text;
    } else {
      var proto = Object.getPrototypeOf(el);
      var desc = proto ? Object.getOwnPropertyDescriptor(proto, 'value') : undefined;
      if (desc && desc.set) desc.set.call(el, text);
      else el.value = text;
    }
    el.dispatchEvent(new Event('input', { bubbles: true }));
    el.dispatchEvent(new Event('change', { bubbles: true }));
  }

  function clickSeq(el) {
    var r = el.getBoundingClientRect();
    var opts = {
      bubbles: true,
      cancelable: true,
      view: w,
      detail: 0,
      clientX: r.left + r.width / 2,
      clientY: r.top + r.height / 2,
      button: 0,
      buttons: 1,
    };
    var pointer = function (type) {
      try {
        el.dispatchEvent(new PointerEvent(type, opts));
      } catch (e) {}
    };
    pointer('pointerdown');
    el.dispatchEvent(new MouseEvent('mousedown', opts));
    pointer('pointerup');
    el.dispatchEvent(new MouseEvent('mouseup', opts));
    var handled = false;
    var mark = function (ev) {
      if (!ev.isTrusted) handled = true;
    };
    el.addEventListener('click', mark);
    el.dispatchEvent(new MouseEvent('click', opts));
    el.removeEventListener('click', mark);
    if (!handled && typeof el.click === 'function') el.click();
  }

  function distance(amount, pages) {
    if (amount !== null && amount !== undefined) return amount;
    if (pages !== null && pages !== undefined) return pages * 800;
    return 400;
  }

  // The text nodes of the body (or the document element) in document order.
  function textNodes() {
    var root = document.body || document.documentElement;
    var walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
    var out = [];
    for (var n = walker.nextNode(); n; n = walker.nextNode()) out.push(n);
    return out;
  }

  function asSelect(number) {
    var el = byIdx(number);
    if (tagOf(el) !== 'select') throw new Error('element ' + number + ' is not a select');
    return el;
  }

  // Whether an element of this document carries the number (given by a snapshot or a search).
  api.hasIdx = function (number) {
    return findIdx(number) !== null;
  };

  api.snapshot = function (limit) {
    return interactive()
      .slice(0, limit || 500)
      .map(describe);
  };

  api.clickSel = function (selector) {
    var el = bySel(selector);
    if (el.disabled === true) throw new Error('element is disabled');
    if (el.scrollIntoView) el.scrollIntoView({ block: 'center', inline: 'center' });
    clickSeq(el);
  };

  api.setValueSel = function (selector, text) {
    setValue(bySel(selector), text);
  };

  api.setValueIdx = function (number, text, clearFirst) {
    var el = byIdx(number);
    var value = text;
    if (clearFirst === false) value = (el.isContentEditable ? el.textContent : el.value) + text;
    setValue(el, value);
  };

  api.scrollDir = function (direction, amount, pages) {
    var d = distance(amount, pages);
    var x = 0;
    var y = d;
    if (direction === 'up') y = -d;
    else if (direction === 'right') {
      x = d;
      y = 0;
    } else if (direction === 'left') {
      x = -d;
      y = 0;
    }
    w.scrollBy({ left: x, top: y, behavior: 'auto' });
    return true;
  };

  api.scrollIndex = function (position, direction, amount, pages) {
    var el = document.querySelectorAll('*')[position];
    if (!el) return false;
    var d = distance(amount, pages);
    el.scrollBy({ left: 0, top: direction === 'down' ? d : -d, behavior: 'auto' });
    return true;
  };

  api.tapIndex = function (position) {
    var el = document.querySelectorAll('*')[position];
    if (!el) return false;
    el.click();
    return true;
  };

  api.scrollToText = function (needle) {
    var n = String(needle).toLowerCase();
    var nodes = textNodes();
    for (var i = 0; i < nodes.length; i++) {
      var t = nodes[i].nodeValue || '';
      if (t.trim().length < 2 || t.toLowerCase().indexOf(n) < 0) continue;
      if (nodes[i].parentElement) nodes[i].parentElement.scrollIntoView({ block: 'center' });
      return true;
    }
    return false;
  };

  api.findText = function (needle, limit) {
    var max = limit || 20;
    var out = [];
    if (!needle) return out;
    var n = String(needle).toLowerCase();
    var seen = new Set();
    var nodes = textNodes();
    for (var i = 0; i < nodes.length && out.length < max; i++) {
      var t = (nodes[i].nodeValue || '').trim();
      if (t.length < 2) continue;
      var at = t.toLowerCase().indexOf(n);
      var parent = nodes[i].parentElement;
      if (at < 0 || !parent || seen.has(parent)) continue;
      seen.add(parent);
      out.push({
        index: nearest(parent),
        text: t.slice(Math.max(0, at - 30), at + 100).trim().slice(0, 200),
        tag: tagOf(parent),
      });
    }
    return out;
  };

  api.findAttrs = function (needle, limit) {
    var max = limit || 20;
    var n = String(needle === null || needle === undefined ? '' : needle).toLowerCase();
    var out = [];
    var all = document.querySelectorAll('[title],[aria-label],[placeholder],[name],[id],[alt]');
    for (var i = 0; i < all.length && out.length < max; i++) {
      for (var a = 0; a < ATTRS.length; a++) {
        var v = all[i].getAttribute(ATTRS[a]);
        if (!v || v.toLowerCase().indexOf(n) < 0) continue;
        out.push({ index: nearest(all[i]), text: v.slice(0, 200), tag: tagOf(all[i]) });
        break;
      }
    }
    return out;
  };

  api.selectValue = function (number, value) {
    var el = asSelect(number);
    var v = String(value);
    var found = Array.prototype.some.call(el.options, function (o) {
      return o.value === v;
    });
    if (!found) throw new Error('no option with value "' + v + '"');
    setValue(el, v);
    return el.value;
  };

  api.pickOption = function (number, label) {
    var el = asSelect(number);
    var want = String(label).trim().toLowerCase();
    var hit = null;
    for (var i = 0; i < el.options.length && !hit; i++)
      if (el.options[i].text.trim().toLowerCase() === want) hit = el.options[i];
    if (!hit) throw new Error('no option labeled "' + label + '"');
    setValue(el, hit.value);
    return el.value;
  };

  api.listOptions = function (number) {
    var el = byIdx(number);
    return Array.prototype.map.call(el.options || [], function (o) {
      return { text: o.text, value: o.value };
    });
  };

  api.extract = function (selector) {
    if (selector) {
      var hits = document.querySelectorAll(selector);
      if (!hits.length) return { error: 'no elements matched' };
      var first = hits[0];
      return {
        text: String(first.textContent || '').slice(0, 8000),
        html: String(first.innerHTML || '').slice(0, 8000),
        outer: String(first.outerHTML || '').slice(0, 8000),
        count: hits.length,
      };
    }
    var root = document.body || document.documentElement;
    return { text: root.innerText, html: root.outerHTML };
  };

  api.pageMeta = function () {
    return { url: location.href, title: document.title };
  };
})()
