// The browser frame's script inside its page (see qnHtmlExFrames.h): it
// runs in the application world, which page scripts cannot see, at the
// creation of every document. It keeps the map from elements to source
// indexes in that world, so nothing is stamped on the page.
//
// What it does:
//   - sends the frame a snapshot of all elements when the document's content
//     is there, and again after every change of the element structure;
//     attribute, value, text, focus, scroll and ready-state changes go as
//     small deltas ("d"); a control's value or checked state that a page
//     script set without an event is found by comparing every control with
//     what the frame was told, before each question and each batch;
//     every message carries the document's identity, the
//     page's message counter and the last batch of the frame's writes it
//     applied; a question carries the counter of the last message handed to
//     the channel (one still waiting for the channel cannot come before the
//     answer);
//   - runs the frame's batches of writes and calls in order, each batch once
//     (a batch may come twice: in an answer and by a later direct run);
//     calls answer over the channel ("r");
//   - asks the frame synchronously (an XMLHttpRequest to the question
//     scheme, carrying the token) at clicks, double clicks, mouse-ups, key
//     presses and focus moves, applies the answer's batches and cancels the
//     event when the answer is false; a click on a link to a place of this
//     page is the frame's jump ("jump"), not the engine's; likewise at every key going down that
//     is not typed text, which the host may take as its shortcut in the
//     page's order (the page then never sees it). An answer with "more" set
//     held calls: their results are sent and the page asks again ("res")
//     until the handler is done.
#include <string>

namespace qn {

// Hands back the script as one constant text, with the placeholder '@TOKEN@' still in it: nothing
// here fills it in, and each question sends whatever stands there as "tk". The replacement lands
// inside a single-quoted JavaScript literal, so it must hold no quote, backslash or line break.
// The script's last statement needs QWebChannel and qt.webChannelTransport in the world it runs
// in, and a channel object registered as qnBridge with a post method. Listeners are set before
// that statement, so until the channel answers, messages gather in the outbox and release() posts
// them in order. The window.__qnShim check makes a second run in the same window do nothing.
std::string qnHtmlShimSource() {
  // The raw literal ends at the first )JS" so the script must never contain that sequence; its
  // regex backslashes reach the page unchanged. Inside, run() relies on order: pending() first
  // reports the page's own changes, then takeRecords() after each write drops its records, so the
  // frame's writes are not echoed. Batch numbers must rise from 1, as ack starts at 0: with ack 4,
  // batches 4 and 5 arriving together skip 4 and run 5. ack is raised before the batch's ops run,
  // so a call's result in batch 5 already carries a = 5.
  return R"JS(
(function () {
'use strict';
if (window.__qnShim) return;
var TOKEN = '@TOKEN@';
var doc = document;
var all = doc.getElementsByTagName('*');
var map = null;
var docId = Math.random().toString(36).slice(2) + Date.now().toString(36);
var pseq = 0, ack = 0, attached = false, restoring = false;
// Messages wait in the outbox until the channel is up (or while the
// frame's tests hold them back); "posted" counts those handed to the
// channel. A question names only those: the page is blocked while it
// waits for the answer, so the outbox cannot go out before it.
var bridge = null, outbox = [], posted = 0, held = false;
var CONTROL = {INPUT: 1, SELECT: 1, TEXTAREA: 1, BUTTON: 1};
// The value and checked state of each control as the frame last heard them:
// a page script may set them without any event, which no observer sees.
var told = new WeakMap();

function index(el) {
  if (!el) return -1;
  if (!map) {
    map = new Map();
    for (var i = 0; i < all.length; i++) map.set(all[i], i);
  }
  var v = map.get(el);
  return v === undefined ? -1 : v;
}
function at(i) { return (typeof i === 'number' && i >= 0 && i < all.length) ? all[i] : null; }
function send(m) {
  m.doc = docId; m.p = ++pseq; m.a = ack;
  var s = JSON.stringify(m);
  if (bridge && !held) { bridge.post(s); posted = pseq; } else outbox.push(s);
}
function release() {
  if (!bridge || held) return;
  for (var i = 0; i < outbox.length; i++) bridge.post(outbox[i]);
  outbox = [];
  posted = pseq;
}
function hex(c) {
  if (!c) return '';
  var m = /rgba?\((\d+),\s*(\d+),\s*(\d+)/.exec(c);
  if (!m) return c;
  return '#' + [m[1], m[2], m[3]].map(function (x) { return ('0' + (+x).toString(16).toUpperCase()).slice(-2); }).join('');
}
// A control's state, noted as the one the frame knows.
function state(el) {
  var s = [el.value == null ? '' : String(el.value), el.checked ? 1 : 0];
  told.set(el, s);
  return s;
}
// The controls whose state changed since the frame heard it, as deltas.
function values() {
  var ops = [], cs = doc.querySelectorAll('input,select,textarea,button');
  for (var k = 0; k < cs.length; k++) {
    var el = cs[k], old = told.get(el);
    if (old && old[0] === (el.value == null ? '' : String(el.value)) && old[1] === (el.checked ? 1 : 0)) continue;
    var i = index(el);
    if (i < 0) continue;
    var s = state(el);
    ops.push(['v', i, s[0], s[1]]);
  }
  if (ops.length) send({k: 'd', o: ops});
}
function bodyBg() { return doc.body ? hex(doc.body.style.backgroundColor) : ''; }
function marked(el) { return el.hasAttribute('qnfield') || el.hasAttribute('qnref'); }
function tracked(el) { return el.firstElementChild === null || marked(el); }
function snapshot() {
  map = new Map();
  var n = all.length, e = new Array(n), pa = new Array(n), at_ = new Array(n), v = [], t = [], i, el;
  for (i = 0; i < n; i++) map.set(all[i], i);
  for (i = 0; i < n; i++) {
    el = all[i];
    e[i] = el.tagName;
    var p = el.parentElement, pi = p ? map.get(p) : undefined;
    pa[i] = pi === undefined ? -1 : pi;
    var a = [], as = el.attributes;
    for (var k = 0; k < as.length; k++) a.push(as[k].name, as[k].value);
    at_[i] = a;
    if (CONTROL[el.tagName]) { var st = state(el); v.push([i, st[0], st[1]]); }
    if (tracked(el)) t.push([i, el.textContent]);
  }
  return {e: e, pa: pa, at: at_, v: v, t: t, rs: doc.readyState, act: index(doc.activeElement),
          sx: Math.round(window.scrollX), sy: Math.round(window.scrollY), bg: bodyBg()};
}
function sendSnapshot() { var s = snapshot(); s.k = 's'; send(s); }
function texts(node, ops) {
  for (var el = node; el; el = el.parentElement) {
    var i = index(el);
    if (i >= 0 && tracked(el)) ops.push(['t', i, el.textContent]);
  }
}
function changes(recs) {
  var ops = [], structural = false, i, r, k;
  for (i = 0; i < recs.length && !structural; i++) {
    r = recs[i];
    if (r.type === 'childList') {
      for (k = 0; k < r.addedNodes.length; k++) if (r.addedNodes[k].nodeType === 1) structural = true;
      for (k = 0; k < r.removedNodes.length; k++) if (r.removedNodes[k].nodeType === 1) structural = true;
      if (!structural) texts(r.target, ops);
    }
  }
  if (structural) { map = null; sendSnapshot(); return; }
  for (i = 0; i < recs.length; i++) {
    r = recs[i];
    if (r.type === 'attributes') {
      var x = index(r.target);
      if (x < 0) continue;
      ops.push(['a', x, r.attributeName, r.target.getAttribute(r.attributeName)]);
      if (r.target === doc.body && r.attributeName === 'style') ops.push(['bg', bodyBg()]);
    } else if (r.type === 'characterData') {
      texts(r.target.parentElement, ops);
    }
  }
  if (ops.length) send({k: 'd', o: ops});
}
var observer = new MutationObserver(changes);
function pending() { changes(observer.takeRecords()); values(); }
function observe() {
  observer.disconnect();
  observer.observe(doc, {subtree: true, childList: true, attributes: true, characterData: true});
}

// --- the frame's batches
function call(id, what, a) {
  var el = at(+a[0]), r = null, s = null;
  switch (what) {
    case 'snap': break;
    case 'vals': break;  // the values went ahead of this answer
    case 'body':
      if (!doc.body) doc.documentElement.appendChild(doc.createElement('body'));
      doc.body.innerHTML = a[1];
      break;
    case 'write':
      doc.open(); doc.write(a[1]); doc.close();
      listen(); observe();
      break;
    case 'attach': attached = a[1] === '1'; r = attached; break;
    case 'html': r = doc.body ? doc.body.innerHTML : ''; break;
    case 'itext': r = el ? el.innerText : ''; break;
    case 'scroll': r = [Math.round(window.scrollX), Math.round(window.scrollY)]; break;
    case 'scrollTo': window.scrollTo(+a[1], +a[2]); r = [Math.round(window.scrollX), Math.round(window.scrollY)]; break;
    case 'rect':
      if (el) {
        var x = -Math.round(window.scrollX), y = -Math.round(window.scrollY);
        for (var o = el; o; o = o.offsetParent) { x += o.offsetLeft; y += o.offsetTop; }
        r = [x, y, el.offsetWidth, el.offsetHeight];
      }
      break;
    case 'offtop':
      r = 0;
      for (var q = el; q; q = q.offsetParent) r += q.offsetTop;
      break;
    case 'at': r = index(doc.elementFromPoint(+a[1], +a[2])); break;
    case 'focus':
      if (el && el !== doc.body) {
        el.focus();
        // A page without the focus (its view is behind another tab) moves
        // its active element but tells nobody until it gets the focus: the
        // frame hears of the activation now, and not again when it comes.
        if (!doc.hasFocus() && doc.activeElement === el && lastActive !== el) setTimeout(function () {
          if (doc.hasFocus() || doc.activeElement !== el || lastActive === el) return;
          onFocus({target: el});
          if (lastActive === el) lateActive = el;
        }, 0);
      } else if (doc.activeElement && doc.activeElement !== doc.body) doc.activeElement.blur();
      r = index(doc.activeElement);
      break;
    case 'bodyfocus': if (doc.body && doc.body.tabIndex !== 0) doc.body.focus(); break;
    case 'selall':
      if (el && (el.tagName === 'INPUT' || el.tagName === 'TEXTAREA') && el.select) el.select();
      else if (el) { var rg = doc.createRange(); rg.selectNodeContents(el); var sl = getSelection(); sl.removeAllRanges(); sl.addRange(rg); }
      break;
    case 'emptysel': getSelection().removeAllRanges(); break;
    case 'intoview': if (el) el.scrollIntoView(a[1] === '1'); break;
    case 'caret':
      // One character at the element's end: the one after it, or its last
      // one when nothing follows.
      if (el) {
        var cr = doc.createRange(); cr.selectNodeContents(el); cr.collapse(false);
        var cs = getSelection(); cs.removeAllRanges(); cs.addRange(cr);
        try {
          cs.modify('move', 'forward', 'character');
          cs.modify('extend', 'backward', 'character');
        } catch (ce) { /* the caret stays */ }
      }
      break;
    case 'caretat':
      // A plain click (no drag, no double click, no Shift) puts the caret
      // at the point clicked inside the element.
      if (el && !editing(el) && down && down[2] === 1 && !down[3] &&
          Math.abs(down[0] - +a[1]) + Math.abs(down[1] - +a[2]) <= 4) {
        var cp = doc.caretRangeFromPoint(+a[1], +a[2]);
        if (cp && el.contains(cp.startContainer)) getSelection().collapse(cp.startContainer, cp.startOffset);
      }
      break;
    case 'text':
      r = doc.body ? doc.body.innerText : '';
      break;
    case 'nodes': r = nodes(a.length > 1 ? new DOMParser().parseFromString(a[1], 'text/html') : null); break;
    case 'sel': r = selection(); break;
    case 'repl': replaceSelection(a[1]); r = true; break;
    case 'gotoel':
      r = false;
      if (el) {
        var gy = +a[1] || 0;
        for (var go = el; go; go = go.offsetParent) gy += go.offsetTop;
        window.scrollTo(0, gy);
        try {
          var gs = getSelection();
          gs.collapse(el, 0);
          gs.modify('extend', 'forward', 'character');
          r = true;
        } catch (ge) { r = false; }
      }
      break;
    case 'unhash':
      if (location.hash) history.replaceState(history.state, '', location.href.split('#')[0]);
      break;
    case 'frames':
      for (var fi = 0; fi < all.length; fi++)
        if (all[fi].tagName.toUpperCase().indexOf('FRAME') >= 0 && 'src' in all[fi]) all[fi].src = 'about:blank';
      break;
  }
  if (what === 'snap' || what === 'body' || what === 'write') { observer.takeRecords(); map = null; s = snapshot(); }
  var m = {k: 'r', id: id, v: r};
  if (s) m.s = s;
  send(m);
}
// The node tree of a document (this one from the body up, or a parsed one)
// in document order: [name, value, attributes, number of children].
function nodes(parsed) {
  var root = parsed;
  if (!root) {
    root = doc.body || doc.documentElement;
    while (root && root.nodeName !== '#document') root = root.parentNode;
    if (!root) root = doc;
  }
  var out = [], stack = [root];
  while (stack.length) {
    var n = stack.pop(), dt = n.nodeType === 10, at2 = [];
    if (n.nodeType === 1)
      for (var k = 0; k < n.attributes.length; k++) if (n.attributes[k].specified) at2.push(n.attributes[k].name, n.attributes[k].value);
    var kids = n.childNodes, v2 = dt ? n.name : n.nodeValue;
    out.push([dt ? '#doctype' : n.nodeName, v2 == null ? '' : String(v2), at2, kids.length]);
    for (var j = kids.length - 1; j >= 0; j--) stack.push(kids[j]);
  }
  return {n: out};
}
function editing(el) {
  return el && (el.tagName === 'INPUT' || el.tagName === 'TEXTAREA') && typeof el.selectionStart === 'number';
}
// Whether text is selected, and the text.
function selection() {
  var act = doc.activeElement;
  if (editing(act)) {
    var t = act.value.substring(act.selectionStart, act.selectionEnd);
    return [t.length > 0, t];
  }
  var s = getSelection();
  return [s.type === 'Range', s.rangeCount ? s.toString() : ''];
}
function replaceSelection(text) {
  var act = doc.activeElement;
  if (editing(act)) {
    act.setRangeText(text, act.selectionStart, act.selectionEnd, 'end');
    act.dispatchEvent(new Event('input', {bubbles: true}));
    return;
  }
  var s = getSelection();
  if (!s.rangeCount) return;
  var rg = s.getRangeAt(0);
  rg.deleteContents();
  if (text) {
    var tn = doc.createTextNode(text);
    rg.insertNode(tn);
    rg.setStartAfter(tn);
    rg.collapse(true);
    s.removeAllRanges();
    s.addRange(rg);
  }
}
function op(o) {
  var el = at(o[1]);
  try {
    switch (o[0]) {
      case 'a':
        if (!el) break;
        el.setAttribute(o[2], o[3]);
        // A control's state may follow its attribute: the frame hears it.
        if (CONTROL[el.tagName] && (o[2] === 'value' || o[2] === 'checked')) {
          var sa = state(el);
          send({k: 'd', o: [['v', o[1], sa[0], sa[1]]]});
        }
        break;
      case 'r': if (el) el.removeAttribute(o[2]); break;
      case 't': if (el) { el.textContent = o[2]; map = null; } break;
      case 'v': if (el) { el.value = o[2]; state(el); } break;
      case 'k': if (el) { el.checked = o[2] === '1'; state(el); } break;
      case 'st': if (el) el.style[o[2]] = o[3]; break;
      case 'c': call(o[1], o[2], o.slice(3)); return;
    }
  } catch (err) { /* a refused write changes nothing */ }
}
function run(batches) {
  pending();
  for (var b = 0; b < batches.length; b++) {
    var batch = batches[b];
    if (!batch || batch.s <= ack) continue;
    ack = batch.s;
    for (var i = 0; i < batch.o.length; i++) {
      var o = batch.o[i];
      op(o);
      // The frame knows its own writes; only a call's result reports.
      if (o[0] !== 'c') observer.takeRecords();
    }
  }
}

// --- questions
function xhr(q) {
  var x = new XMLHttpRequest();
  try {
    x.open('GET', 'qnq://q/?' + encodeURIComponent(JSON.stringify(q)), false);
    x.send();
    return x.responseText ? JSON.parse(x.responseText) : null;
  } catch (err) { return null; }
}
function ask(type, target, e, extra) {
  pending();
  var q = {tk: TOKEN, ty: type, i: index(target), p: posted, a: ack, act: index(doc.activeElement)};
  if (e) {
    q.kc = e.keyCode | 0; q.al = !!e.altKey; q.ct = !!e.ctrlKey; q.sh = !!e.shiftKey;
    if (e.clientX !== undefined) {
      q.ox = e.offsetX | 0; q.oy = e.offsetY | 0; q.cx = e.clientX | 0; q.cy = e.clientY | 0;
      q.pt = index(doc.elementFromPoint(e.clientX, e.clientY));
    }
  }
  var off = [];
  for (var o = target; o && off.length < 256; o = o.offsetParent)
    off.push([index(o), o.offsetLeft | 0, o.offsetTop | 0, o.offsetWidth | 0, o.offsetHeight | 0]);
  q.off = off;
  for (var k in extra) q[k] = extra[k];
  for (var round = 0; round < 10000; round++) {
    var ans = xhr(q);
    if (!ans) return null;
    run(ans.b || []);
    if (!ans.more) return ans;
    pending();
    q = {tk: TOKEN, ty: 'res', p: posted, a: ack};
  }
  return null;
}
var lastActive = null;
// The element activated while the page had no focus; its focus event, when
// the page gets the focus, is no new activation.
var lateActive = null;
function onEvent(e) {
  if (!attached || restoring) return;
  // A click has already toggled a checkbox, whose input and change events
  // come only after it: the mirror learns the new state first, and again
  // once a refused click has put the box back.
  var control = e.type === 'click' && e.target && CONTROL[e.target.tagName];
  if (control) onInput(e);
  var ans = ask(e.type, e.target, e, {});
  if (ans && ans.r === false) {
    e.preventDefault();
    if (control) setTimeout(function () { onInput({target: e.target}); }, 0);
    return;
  }
  // A link to a place of this page: the frame jumps. The engine's own jump
  // would take the focus from the link to the body (whose activation
  // empties the selection the jump makes), and tells of itself only by a
  // change of the address, which the engine does not report when the
  // address changes and changes back before it looks.
  if (e.type === 'click' && !e.defaultPrevented) {
    var link = inPageLink(e.target);
    if (link) {
      e.preventDefault();
      ask('jump', e.target, null, {u: link});
    }
  }
}
function inPageLink(t) {
  var a = t && t.closest ? t.closest('a[href], area[href]') : null;
  if (!a) return null;
  var target = (a.getAttribute('target') || '').toLowerCase();
  if (target && target !== '_self') return null;
  try {
    var u = new URL(a.href), here = new URL(location.href);
    if (u.hash.length < 2) return null;
    u.hash = ''; here.hash = '';
    return u.href === here.href ? a.href : null;
  } catch (err) { return null; }
}
var down = null;
function onDown(e) { down = [e.clientX | 0, e.clientY | 0, e.detail | 0, !!e.shiftKey]; }
// Every key going down that is not typed text may be a shortcut the host
// waits to take here, after the keys before it (qnLocalWebBrowser.h): the
// frame says whether it took it, and then no one in the page sees it.
function onKeyDown(e) {
  var k = e.key || '';
  if (e.isComposing || k === 'Shift' || k === 'Control' || k === 'Alt' || k === 'Meta' || k === 'AltGraph') return;
  if (!e.ctrlKey && !e.altKey && !e.metaKey && k.length === 1) return;
  var ans = ask('keydown', e.target, e, {});
  if (ans && ans.r === false) {
    e.preventDefault();
    e.stopImmediatePropagation();
  }
}
function onFocus(e) {
  var late = lateActive;
  lateActive = null;
  if (late && e.target === late && lastActive === late) return;
  var old = lastActive;
  lastActive = e.target;
  send({k: 'd', o: [['act', index(e.target)]]});
  if (!attached || restoring) return;
  var ans = ask('focus', e.target, null, {rel: index(old || doc.body)});
  if (ans && typeof ans.back === 'number') {
    restoring = true;
    try {
      var b = at(ans.back);
      if (b && b !== doc.body) b.focus();
      else if (doc.activeElement) doc.activeElement.blur();
      lastActive = doc.activeElement;
      send({k: 'd', o: [['act', index(doc.activeElement)]]});
    } finally { restoring = false; }
  }
}
function onBlur(e) {
  if (e.relatedTarget) return;
  var left = e.target;
  // Focus left for the body (not for another window): a move to the body.
  setTimeout(function () {
    if (!doc.hasFocus() || doc.activeElement !== doc.body || lastActive === doc.body) return;
    if (left && left.isConnected === false) {
      // The element went with the content it stood in (a new body, a
      // refresh): no one activated the body. Its activation would empty the
      // selection, and with it the caret of a field the frame selects on the
      // new content or the place a jump selected there.
      lastActive = doc.body;
      send({k: 'd', o: [['act', index(doc.body)]]});
      return;
    }
    onFocus({target: doc.body});
  }, 0);
}
function onInput(e) {
  var el = e.target, i = index(el);
  if (i < 0) return;
  if (CONTROL[el.tagName]) { var s = state(el); send({k: 'd', o: [['v', i, s[0], s[1]]]}); }
  else pending();
}
var scrollQueued = false;
function onScroll() {
  if (scrollQueued) return;
  scrollQueued = true;
  requestAnimationFrame(function () {
    scrollQueued = false;
    send({k: 'd', o: [['sc', Math.round(window.scrollX), Math.round(window.scrollY)]]});
  });
}
function onState() { pending(); send({k: 'd', o: [['rs', doc.readyState]]}); }
function listen() {
  ['click', 'dblclick', 'mouseup', 'keypress'].forEach(function (t) { doc.addEventListener(t, onEvent, false); });
  doc.addEventListener('mousedown', onDown, true);
  doc.addEventListener('focusin', onFocus, true);
  doc.addEventListener('focusout', onBlur, true);
  doc.addEventListener('input', onInput, true);
  doc.addEventListener('change', onInput, true);
  doc.addEventListener('readystatechange', onState, false);
  window.addEventListener('keydown', onKeyDown, true);
  window.addEventListener('scroll', onScroll, {passive: true});
  window.addEventListener('load', onState, false);
}
function start() {
  lastActive = doc.activeElement;
  observe();
  sendSnapshot();
}
// hold: the frame's tests keep messages in the outbox, as before the
// channel is up, and let them go.
window.__qnShim = {run: run, hold: function (on) { held = !!on; release(); }};
listen();
if (doc.readyState === 'loading') doc.addEventListener('DOMContentLoaded', start, false);
else start();
new QWebChannel(qt.webChannelTransport, function (channel) {
  bridge = channel.objects.qnBridge;
  release();
});
})();
)JS";
}

}  // namespace qn
