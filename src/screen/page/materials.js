// The glass materials (`.mat`): what lies behind each one, blurred and saturated, under its fill.
//
// The browser's backdrop filter blurs the backdrop again on every drawn frame in which anything
// over the material changes, a streamed answer's text over the assistant's panel say, and a
// compositor that draws in software (a headless browser's) spends most of a streaming page's
// drawing on it. Where what lies behind a material stays as it is, the page paints it once
// instead: a copy of the screen up to the material (the wallpaper, the windows under it and what
// its own window draws before it) holding only what is drawn within reach of the material's box,
// cropped to the box, mirrored at its edges as the backdrop filter mirrors them, and blurred by
// the same filter, which the browser rasterizes once and composites like any picture. When what
// it copies changes, the live backdrop filter draws the material until the change has been quiet
// for a while, and a new copy then; a backdrop the copy cannot hold (too large, in a group the
// backdrop filter cannot see out of, holding a live backdrop filter) keeps the live filter.
'use strict';

(() => {
  const screenEl = document.getElementById('screen');
  // A browser without constructed style sheets for shadow trees keeps the live filter.
  if (!screenEl || !('adoptedStyleSheets' in ShadowRoot.prototype)) return;
  // The quiet after a change of what lies behind a material that brings its copy back.
  const kQuietMs = 1500;
  const kPaintedAttributes = ['class', 'style', 'src'];
  // The most elements a copy may hold (nine times over where its mirror images are tiles), and
  // the most a backdrop may hold for the page to look for what of it reaches the material: a
  // backdrop of more is drawn by the live filter, which is cheaper than copying and laying it out
  // again.
  const kMostCopiedElements = 1500;
  const kMostLookedAtElements = 6000;
  // What the page draws with a live backdrop filter: a copy cannot hold it (the copy's filter
  // would then run again on every frame, as the compositor's).
  const kLiveBackdrop = '.mat:not([data-painted]), .k-menubar, .k-menu[role=menu]';
  // How far beyond its box an element may draw (a glyph's overhang, an outline; a window's or a
  // menu's shadow): what lies further from the material's box is left out of its copy.
  const kInkReach = 16;
  const kShadowReach = 72;
  const reachOf = (el) => (el.classList.contains('k-window') || el.classList.contains('k-menu')
    || el.classList.contains('k-notelinks') ? kShadowReach : kInkReach);
  // The copy's mirror images as reflections of it, where the browser draws them: the copy's
  // elements then take part in each frame's compositing once, not nine times over (each frame
  // in which anything changes lays out the page's compositing layers from all of them).
  const kReflects = CSS.supports('-webkit-box-reflect', 'below');

  const states = new Map();  // material element -> { host, shadow, painted, elements, timer }
  const byHost = new Map();  // a copy's host's number -> its material's state
  let hosts = 0;
  let sheets = null;

  // The page's style sheets for the copies (a shadow tree sees none of the document's), and the
  // copy's own frame: the tiles are the material's box and its mirror images around it.
  function copySheets() {
    if (sheets) return sheets;
    const page = new CSSStyleSheet();
    const rules = [];
    for (const sheet of document.styleSheets) {
      try {
        for (const rule of sheet.cssRules) rules.push(rule.cssText);
      } catch {
        // A sheet the page may not read holds nothing the copies draw with.
      }
    }
    page.replaceSync(rules.join('\n'));
    const own = new CSSStyleSheet();
    // A material's copy inside another's is painted with it, not composited on its own (a layer
    // of its own would have the browser composite what lies over it in the copy apart).
    own.replaceSync('.f { position: absolute; overflow: hidden; filter: var(--mat-filter); }'
      + ' .t { position: absolute; overflow: hidden; } .r { position: absolute; left: 0; top: 0; }'
      + ' .mat-bd { will-change: auto; }');
    sheets = [page, own];
    return sheets;
  }

  // An element's box on the screen, in the screen's own pixels (`screen`: the screen's own box,
  // for many looks in a row).
  function screenBox(el, screen = screenEl.getBoundingClientRect()) {
    const scale = screen.width / screenEl.offsetWidth || 1;
    const r = el.getBoundingClientRect();
    return { x: (r.left - screen.left) / scale, y: (r.top - screen.top) / scale, w: r.width / scale, h: r.height / scale };
  }

  // A group the backdrop filter cannot see out of (opacity, a mask, a filter, a clip path) or a
  // material: the copy of the whole screen would not be what the filter shows.
  function closesTheBackdrop(el) {
    const style = getComputedStyle(el);
    return Number(style.opacity) < 1 || style.filter !== 'none' || style.backdropFilter !== 'none'
      || (style.maskImage && style.maskImage !== 'none') || style.clipPath !== 'none'
      || style.mixBlendMode !== 'normal';
  }

  // A copy of `el` with what it draws within reach of `box` (`screen`: the screen's own box) and
  // the painted backdrops of the materials in it, null when nothing of it reaches the box, or
  // undefined when a material in it has none. An element of the screen that does not reach the
  // box is left out with its content, but not the elements in it that do: each places itself,
  // so leaving one out moves nothing else.
  function cloneDrawn(el, box, screen) {
    const copy = pruned(el, box, screen);
    if (!copy) return null;
    const inner = [...copy.querySelectorAll('.mat-bd')];
    if (copy.classList.contains('mat-bd')) inner.push(copy);
    for (const host of inner) {
      const s = byHost.get(host.dataset.bd);
      if (!s?.painted) return undefined;
      const shadow = host.attachShadow({ mode: 'closed' });
      shadow.adoptedStyleSheets = copySheets();
      // As tiles: a reflection of a blurred copy has the whole of it blurred again wherever a
      // part of it is drawn (a copy holding the assistant's reflected glass took 50 ms to draw).
      shadow.append(frameOf(s.copy.cloneNode(true), s.box, s.pad, false));
    }
    return copy;
  }

  // An element of the screen is one placed by its own position ("n"); the content it draws in
  // its box (its text, the Notes editor's lines) goes with it.
  function pruned(el, box, screen) {
    if (el.classList.contains('mat-bd')) return overlaps(screenBox(el, screen), box, kInkReach) ? el.cloneNode(false) : null;
    if (!el.classList.contains('n')) return el.cloneNode(true);
    const reaches = overlaps(screenBox(el, screen), box, reachOf(el));
    const copy = el.cloneNode(false);
    let kept = reaches;
    for (const child of el.childNodes) {
      if (child.nodeType === 1 && child.classList.contains('n')) {
        const inner = pruned(child, box, screen);
        if (inner) {
          copy.appendChild(inner);
          kept = true;
        }
      } else if (reaches) {
        copy.appendChild(child.cloneNode(true));
      }
    }
    return kept ? copy : null;
  }

  // How many elements a copy of `el` holds, the painted backdrops in it counted.
  function copiedElements(el) {
    let count = 1 + el.getElementsByTagName('*').length;
    const inner = [...el.getElementsByClassName('mat-bd')];
    if (el.classList.contains('mat-bd')) inner.push(el);
    for (const host of inner) count += byHost.get(host.dataset.bd)?.elements ?? 0;
    return count;
  }

  // A copy of the screen with, at each level down to `mat`, only what is drawn before it within
  // reach of its box (the windows that do not reach it with their shadows, `pad`, left out), or
  // null where the live filter must draw it. `own` is the material's own copy, which its next
  // copy leaves out. What closes the backdrop is checked before anything is copied: a backdrop the
  // live filter draws costs a look, not a copy.
  function copyBehind(mat, own, box, pad) {
    const path = [];
    for (let n = mat; n && n !== screenEl; n = n.parentElement) path.unshift(n);
    if (path[0]?.parentElement !== screenEl) return null;
    const screen = screenEl.getBoundingClientRect();
    const scale = screen.width / screenEl.offsetWidth || 1;
    const levels = [];  // at each level, what is drawn before the path's next element
    let looked = 0;
    let from = screenEl;
    for (const next of path) {
      const before = [];
      for (const child of from.children) {
        if (child === next) break;
        if (child === own) continue;
        if (from === screenEl) {
          const r = child.getBoundingClientRect();
          const x = (r.left - screen.left) / scale;
          const y = (r.top - screen.top) / scale;
          if (x > box.x + box.w + pad || y > box.y + box.h + pad || x + r.width / scale < box.x - pad
            || y + r.height / scale < box.y - pad) continue;
        }
        if (child.matches(kLiveBackdrop) || child.querySelector(kLiveBackdrop)) return null;
        looked += 1 + child.getElementsByTagName('*').length;
        if (looked > kMostLookedAtElements) return null;
        before.push(child);
      }
      levels.push(before);
      if (next === mat) break;
      if (closesTheBackdrop(next)) return null;
      from = next;
    }
    const root = screenEl.cloneNode(false);
    for (const name of ['style', 'role', 'aria-label', 'tabindex']) root.removeAttribute(name);
    let elements = 0;
    let to = root;
    for (const [i, before] of levels.entries()) {
      for (const child of before) {
        const drawn = cloneDrawn(child, box, screen);
        if (drawn === undefined) return null;
        if (!drawn) continue;
        elements += copiedElements(drawn);
        if (elements > kMostCopiedElements) return null;
        to.appendChild(drawn);
      }
      if (path[i] === mat) break;
      to = to.appendChild(path[i].cloneNode(false));
    }
    return { root, elements };
  }

  function hostFor(mat, s) {
    if (!s.host) {
      s.host = document.createElement('div');
      s.host.className = 'mat-bd';
      s.host.dataset.bd = String(++hosts);
      byHost.set(s.host.dataset.bd, s);
      s.host.setAttribute('aria-hidden', 'true');
      s.shadow = s.host.attachShadow({ mode: 'closed' });
      s.shadow.adoptedStyleSheets = copySheets();
    }
    if (s.host.nextSibling !== mat) mat.before(s.host);
    return s.host;
  }

  function live(mat, s) {
    s.painted = false;
    s.elements = 0;
    s.copy = null;
    s.host?.remove();
    delete mat.dataset.painted;
  }

  // Paints `mat`'s backdrop as a copy; the live filter where it cannot.
  function paint(mat, s) {
    const box = screenBox(mat);
    const blur = parseFloat(getComputedStyle(screenEl).getPropertyValue('--mat-blur')) || 0;
    const pad = Math.ceil(3 * blur) + 2;
    const behind = box.w > 0 && box.h > 0 ? copyBehind(mat, s.host, box, pad) : null;
    if (!behind) {
      live(mat, s);
      return false;
    }
    const copy = behind.root;
    // What another material's copy holds of it: its frame as tiles (frameOf).
    s.elements = 9 * behind.elements;
    const host = hostFor(mat, s);
    const m = mat.style;
    Object.assign(host.style, {
      left: m.left, top: m.top, width: m.width, height: m.height, borderRadius: m.borderRadius,
      opacity: m.opacity, maskImage: m.maskImage, webkitMaskImage: m.webkitMaskImage,
    });
    s.copy = copy;
    s.box = box;
    s.pad = pad;
    s.shadow.replaceChildren(frameOf(copy, box, pad, kReflects));
    s.painted = true;
    mat.dataset.painted = '';
    return true;
  }

  // The blurred frame of a copy of the screen `copy` for a material's box `box` (`pad`: its
  // blur's reach): the box in the middle, each neighbour its mirror image across their shared
  // edge, as reflections of it (`reflect`: below and above, and of those to the left and right)
  // or as tiles of their own.
  function frameOf(copy, box, pad, reflect) {
    const frame = document.createElement('div');
    frame.className = 'f';
    Object.assign(frame.style, { left: -pad + 'px', top: -pad + 'px', width: box.w + 2 * pad + 'px', height: box.h + 2 * pad + 'px' });
    if (reflect) {
      const tile = document.createElement('div');
      tile.className = 't';
      Object.assign(tile.style, { left: '0px', top: '0px', width: box.w + 'px', height: box.h + 'px' });
      Object.assign(copy.style, { left: -box.x + 'px', top: -box.y + 'px' });
      tile.appendChild(copy);
      let mirrored = tile;
      for (const side of ['below', 'above', 'left', 'right']) {
        const mirror = document.createElement('div');
        mirror.className = 'r';
        Object.assign(mirror.style, { width: box.w + 'px', height: box.h + 'px', webkitBoxReflect: side });
        mirror.appendChild(mirrored);
        mirrored = mirror;
      }
      Object.assign(mirrored.style, { left: pad + 'px', top: pad + 'px' });
      frame.appendChild(mirrored);
      return frame;
    }
    for (const dy of [-1, 0, 1]) {
      for (const dx of [-1, 0, 1]) {
        const tile = document.createElement('div');
        tile.className = 't';
        Object.assign(tile.style, {
          left: pad + dx * box.w + 'px', top: pad + dy * box.h + 'px', width: box.w + 'px', height: box.h + 'px',
          transform: dx || dy ? `scale(${dx ? -1 : 1}, ${dy ? -1 : 1})` : '',
        });
        const screen = dx || dy ? copy.cloneNode(true) : copy;
        Object.assign(screen.style, { left: -box.x + 'px', top: -box.y + 'px' });
        tile.appendChild(screen);
        frame.appendChild(tile);
      }
    }
    return frame;
  }

  // What lies behind `mat` changed: the live filter draws it until it has been quiet for a while
  // (a backdrop that keeps changing, the transcript under the composer while an answer streams,
  // is then copied once, not on every change), and a copy then. A material just shown is
  // copied at once.
  function changed(mat, s, shown) {
    if (shown && paint(mat, s)) return;
    live(mat, s);
    clearTimeout(s.timer);
    s.timer = setTimeout(() => {
      s.timer = 0;
      if (!mat.isConnected || !mat.classList.contains('mat')) return;
      paint(mat, s);
      redraw(new Set(), new Set(), [mat]);
      observer.takeRecords();
    }, kQuietMs);
  }

  const precedes = (a, b) => (a.compareDocumentPosition(b) & Node.DOCUMENT_POSITION_FOLLOWING) !== 0;
  const topLevel = (el) => {
    let n = el;
    while (n.parentElement && n.parentElement !== screenEl) n = n.parentElement;
    return n;
  };
  const overlaps = (a, b, pad) => a.x < b.x + b.w + pad && b.x < a.x + a.w + pad && a.y < b.y + b.h + pad && b.y < a.y + a.h + pad;

  // Where `target` (an element of the screen) stands to `mat`: the material itself, inside it,
  // one of its ancestors, drawn before it (and so, where it reaches its box, behind it) or after.
  function relation(target, mat, boxes) {
    if (target === mat) return 'self';
    const order = target.compareDocumentPosition(mat);
    if (order & Node.DOCUMENT_POSITION_CONTAINS) return 'inside';
    if (order & Node.DOCUMENT_POSITION_CONTAINED_BY) return 'ancestor';
    if (!(order & Node.DOCUMENT_POSITION_FOLLOWING)) return 'after';
    const window = topLevel(target);
    if (window === topLevel(mat)) return 'before';
    if (!boxes.has(window)) boxes.set(window, screenBox(window));
    if (!boxes.has(mat)) boxes.set(mat, screenBox(mat));
    return overlaps(boxes.get(window), boxes.get(mat), 80) ? 'before' : 'after';
  }

  // Whether `record`, a change at an ancestor of `mat`, changes what lies behind it: the
  // ancestor's own look, or its children drawn before the material.
  function changesBehind(record, mat) {
    if (record.type === 'attributes') return true;
    if (record.type !== 'childList') return false;
    if ([...record.addedNodes].some((n) => n.nodeType === 1 && precedes(n, mat))) return true;
    const after = record.nextSibling;
    return record.removedNodes.length > 0 && !!after && (after === mat || after.contains(mat) || precedes(after, mat));
  }

  // Draws the backdrops of the `touched` materials again, and of those in front of a material
  // drawn again (`redrawn`, which its backdrop shows), in the order they are drawn.
  function redraw(touched, shown, redrawn) {
    const boxes = new Map();
    const box = (el) => {
      if (!boxes.has(el)) boxes.set(el, screenBox(el));
      return boxes.get(el);
    };
    for (const mat of screenEl.getElementsByClassName('mat')) {
      const s = states.get(mat);
      if (!s) continue;
      const behind = (below) => below !== mat && precedes(below, mat) && overlaps(box(below), box(mat), 80);
      if (!touched.has(mat) && !redrawn.some(behind)) continue;
      changed(mat, s, shown.has(mat));
      redrawn.push(mat);
    }
  }

  const observer = new MutationObserver((records) => {
    // The materials now on the screen; those gone take their copies with them.
    const materials = new Set(screenEl.getElementsByClassName('mat'));
    for (const [mat, s] of states) {
      if (materials.has(mat) && mat.isConnected) continue;
      live(mat, s);
      clearTimeout(s.timer);
      if (s.host) byHost.delete(s.host.dataset.bd);
      states.delete(mat);
    }
    const touched = new Set();
    const shown = new Set();
    for (const mat of materials) {
      if (!states.has(mat)) {
        states.set(mat, { host: null, shadow: null, painted: false, elements: 0, timer: 0 });
        touched.add(mat);
        shown.add(mat);
      }
    }
    // The changes by the element they happened at (an update changes many parts of few).
    const changes = new Map();
    for (const record of records) {
      // Attributes set again to what they were change nothing.
      if (record.type === 'attributes' && record.oldValue === record.target.getAttribute(record.attributeName)) continue;
      if (record.type === 'characterData' && record.oldValue === record.target.data) continue;
      const target = record.target.nodeType === 1 ? record.target : record.target.parentElement;
      if (!target || target.classList.contains('mat-bd')) continue;
      if (!changes.has(target)) changes.set(target, []);
      changes.get(target).push(record);
    }
    const boxes = new Map();
    for (const [target, at] of changes) {
      if (touched.size === materials.size) break;
      for (const mat of materials) {
        if (touched.has(mat)) continue;
        const where = relation(target, mat, boxes);
        if (where === 'before' || (where === 'self' && at.some((r) => r.type === 'attributes'))
          || (where === 'ancestor' && at.some((r) => changesBehind(r, mat)))) touched.add(mat);
      }
    }
    redraw(touched, shown, []);
    // A sibling put in order again may have moved a material away from its copy.
    for (const [mat, s] of states) if (s.painted && s.host.nextSibling !== mat) mat.before(s.host);
    observer.takeRecords();
  });
  observer.observe(screenEl, {
    subtree: true, childList: true, characterData: true, characterDataOldValue: true,
    attributes: true, attributeOldValue: true, attributeFilter: kPaintedAttributes,
  });
})();
