// Draws the simulated screen from the server's elements and sends the person's input back.
// Every text reaches the page through textContent and math through KaTeX with trust off, so
// nothing the desktop shows can become markup or script here.
'use strict';

(() => {
  // The token leaves the address as soon as it is read, so that neither a copied address nor the
  // browser's history hands the desktop on; this tab alone keeps it (a reload opens the screen
  // again through the token-free address, which asks the tab for it).
  const token = new URLSearchParams(location.search).get('token') || '';
  try {
    sessionStorage.setItem('ondrel.screenToken', token);
  } catch {
    // Storage refused: a reload of the tab then asks for the printed address again.
  }
  history.replaceState(null, '', location.pathname + location.hash);
  const screenEl = document.getElementById('screen');
  const statusEl = document.getElementById('status');
  const nodes = new Map();  // id -> element
  let updates = 0;
  let scale = 1;

  const withToken = (path) => path + (path.includes('?') ? '&' : '?') + 'token=' + encodeURIComponent(token);

  // Characters for the status items' named images.
  const symbols = { MenuBarCommand: '⌘', gearshape: '⚙', sparkles: '✦' };

  // A system symbol: the server's drawing for its name (an SVG of the system's icon theme) as a
  // mask over the text colour, so it takes the colour the view gives it.
  function symbolElement(name) {
    const sym = document.createElement('span');
    sym.className = 'sym';
    sym.dataset.symbol = name;
    const url = `url("${withToken('/symbols/' + encodeURIComponent(name) + '.svg')}")`;
    sym.style.maskImage = url;
    sym.style.webkitMaskImage = url;
    return sym;
  }

  function drawImage(c, e) {
    if (e.src && e.tpl) {
      // A template image: its shape as a mask over the view's colour, as a symbol is drawn.
      let sym = c.firstElementChild;
      if (!sym || !sym.classList.contains('sym')) {
        sym = document.createElement('span');
        sym.className = 'sym';
        c.replaceChildren(sym);
      }
      sym.dataset.image = e.img || '';
      const url = `url("${withToken(e.src)}")`;
      if (sym.style.maskImage !== url) {
        sym.style.maskImage = url;
        sym.style.webkitMaskImage = url;
      }
      sym.style.color = e.c || '';
      return;
    }
    if (e.src) {
      // The server's own URL for the image's pixels; the key changes when the pixels do.
      let img = c.firstElementChild;
      if (!img || img.tagName !== 'IMG') {
        img = document.createElement('img');
        img.alt = '';
        img.className = 'pix';
        c.replaceChildren(img);
      }
      const src = withToken(e.src);
      if (img.getAttribute('src') !== src) img.setAttribute('src', src);
      img.style.objectFit = e.fit || 'fill';
      return;
    }
    if (e.sym) {
      const sym = symbolElement(e.img || '');
      if (e.c) sym.style.color = e.c;
      c.replaceChildren(sym);
      return;
    }
    c.replaceChildren(span(symbols[e.img] || (e.img ? '◻' : ''), fontStyle(e)));
  }

  function fit() {
    scale = Math.min(window.innerWidth / 1440, window.innerHeight / 900, 1) || 1;
    screenEl.style.transform = scale === 1 ? '' : `scale(${scale})`;
  }
  window.addEventListener('resize', fit);
  fit();

  function content(el) {
    let c = el.firstElementChild;
    if (!c || !c.classList.contains('c')) {
      c = document.createElement('div');
      c.className = 'c';
      el.insertBefore(c, el.firstChild);
    }
    return c;
  }

  function span(text, style) {
    const s = document.createElement('span');
    s.textContent = text;
    if (style) Object.assign(s.style, style);
    return s;
  }

  // A text view's text from `from` to `to` (UTF-16 offsets), each attachment's character drawn
  // as its image, at its size and lowered or raised from the baseline as the text view draws it.
  function textViewPiece(text, from, to, attachments) {
    const s = document.createElement('span');
    let at = from;
    for (const { at: index, w, h, b, src } of attachments || []) {
      if (index < from || index >= to || text[index] !== '\uFFFC') continue;
      if (index > at) s.append(text.slice(at, index));
      const image = Object.assign(document.createElement('img'), { className: 'att', src: withToken(src), alt: '' });
      Object.assign(image.style, { width: w + 'px', height: h + 'px', verticalAlign: (b || 0) + 'px' });
      s.append(image);
      at = index + 1;
    }
    if (to > at) s.append(text.slice(at, to));
    return s;
  }

  // Only what changed is written: an attribute set again to its own value still costs the
  // browser an attribute change (and every page watching the screen takes every update).
  function setAria(el, e) {
    const set = (name, value) => {
      const text = value === undefined || value === null || value === '' ? null : String(value);
      if (el.getAttribute(name) === text) return;
      if (text === null) el.removeAttribute(name);
      else el.setAttribute(name, text);
    };
    set('role', e.role);
    set('aria-label', e.label);
    set('aria-roledescription', e.desc);
    set('aria-valuetext', e.axv);
    set('aria-hidden', e.axh ? 'true' : '');
    set('aria-disabled', e.off ? 'true' : '');
    set('data-tip', e.tip);
    set('aria-description', e.tip);
    if (e.role === 'checkbox') set('aria-checked', e.on ? 'true' : 'false');
    else set('aria-checked', e.role === 'menuitem' && e.on ? 'true' : '');
    set('aria-selected', e.role === 'option' ? (e.sel ? 'true' : 'false') : '');
    set('aria-expanded', e.open ? 'true' : '');
    set('aria-haspopup', e.sub ? 'menu' : '');
    if (e.role === 'textbox' && (e.k === 'editor' || (e.k === 'platformView' && !e.nowrap))) set('aria-multiline', 'true');
    if (e.role === 'progressbar' && e.pv !== undefined) set('aria-valuenow', Math.round(e.pv * 100));
  }

  // A field of one line: the visible part of its text where the desktop measured it to start,
  // the selection band under it and the caret, at the x positions measured with the same font.
  function drawField(c, e) {
    const text = e.v ? span(e.v, fontStyle(e)) : Object.assign(span(e.ph || '', fontStyle(e)), { className: 'ph' });
    text.classList.add('ft');
    text.style.left = (e.tx || 0) + 'px';
    const parts = [];
    const line = (cls, left, width) => {
      const d = Object.assign(document.createElement('div'), { className: cls });
      Object.assign(d.style, { left: left + 'px', width: width + 'px', top: (e.ly || 0) + 'px', height: (e.lh || 16) + 'px' });
      return d;
    };
    if (e.sx0 !== undefined) parts.push(line('fsel', e.sx0, Math.max(1, e.sx1 - e.sx0)));
    parts.push(text);
    if (e.cx !== undefined) {
      const caret = line('fcaret', e.cx, 1.5);
      caret.dataset.x = String(e.cx);
      parts.push(caret);
    }
    c.replaceChildren(...parts);
  }

  function fontStyle(e) {
    const s = {};
    if (e.fs) s.fontSize = e.fs + 'px';
    if (e.fw) s.fontWeight = e.fw;
    if (e.it) s.fontStyle = 'italic';
    if (e.mono) s.fontFamily = '"Ondrel Mono", "Ondrel CJK", "Ondrel Emoji", monospace';
    if (e.c) s.color = e.c;
    return s;
  }

  // The carets blink by one class the page turns on and off twice a second, not by a CSS
  // animation: a running animation has every page that shows a caret draw a frame at the
  // display's rate for as long as it shows, the class two frames a second. A caret drawn anew or
  // moved shows at once and blinks again from there.
  let blinkTimer = 0;
  function caretMoved() {
    if (document.body.classList.contains('blink-off')) document.body.classList.remove('blink-off');
    clearInterval(blinkTimer);
    blinkTimer = setInterval(() => {
      if (screenEl.querySelector('.caret')) {
        document.body.classList.toggle('blink-off');
        return;
      }
      clearInterval(blinkTimer);
      document.body.classList.remove('blink-off');
    }, 500);
  }

  // Lines of the desktop's text geometry: U+000A, U+000B, U+000C, U+000D, U+0085, U+2028 and
  // U+2029 break, and CR LF counts as one break.
  function lineStarts(text) {
    const starts = [0];
    for (let i = 0; i < text.length; i++) {
      const c = text.charCodeAt(i);
      if (c === 0x0a || c === 0x0b || c === 0x0c || c === 0x0d || c === 0x85 || c === 0x2028 || c === 0x2029) {
        if (c === 0x0d && text.charCodeAt(i + 1) === 0x0a) i++;
        starts.push(i + 1);
      }
    }
    return starts;
  }

  function position(starts, offset) {
    let line = 0;
    while (line + 1 < starts.length && starts[line + 1] <= offset) line++;
    return [line, offset - starts[line]];
  }

  // A line's text cut where its formats start and end, each piece with its format bits and link.
  function formatPieces(content, formats) {
    const pieces = [];
    let at = 0;
    for (const [from, to, bits, link] of formats || []) {
      if (from > at) pieces.push({ text: content.slice(at, from) });
      pieces.push({ text: content.slice(from, to), bits, link });
      at = Math.max(at, to);
    }
    if (at < content.length) pieces.push({ text: content.slice(at) });
    return pieces;
  }

  // One line of a paragraph: its style as a class, on its first line the list marker or checkbox
  // in the gutter left of the text, the block quote bar, and the character formats as spans by
  // their UTF-16 columns in the line. The line keeps its pieces' spans, in order.
  function drawParagraph(c, line, content, p, continued = false) {
    line.classList.add('st-' + p.st);
    if (p.q) line.classList.add('quote');
    if (!continued && (p.mk || p.st === 'cl')) {
      const marker = document.createElement('span');
      marker.className = 'marker';
      if (p.st === 'cl') {
        marker.classList.add('box');
        if (p.ck) marker.classList.add('checked');
        marker.textContent = p.ck ? '✓' : '';
      } else {
        marker.textContent = p.mk;
      }
      line.appendChild(marker);
    }
    line.pieces = formatPieces(content, p.f).map(({ text, bits, link }) => {
      const s = span(text);
      if (bits === undefined) return s;
      const decorations = [];
      if (bits & 1) s.style.fontWeight = '700';
      if (bits & 2) s.style.fontStyle = 'italic';
      if (bits & 4 || link !== undefined) decorations.push('underline');
      if (bits & 8) decorations.push('line-through');
      if (decorations.length) s.style.textDecoration = decorations.join(' ');
      if (bits & 16) s.classList.add('highlight');
      if (bits & 32) s.classList.add('code');
      if (link !== undefined) {
        s.classList.add('link');
        s.title = link;
      }
      return s;
    });
    line.append(...line.pieces);
  }

  const kQuoteBar = 5;  // the x of a quote's bar after the text's inset, inside the quote's margin

  // Notes' own layout: every line where Notes put it, in its paragraph's style at the size Notes
  // measured it with and never wrapped again by the browser, the caret and the selection bands
  // where Notes says they are, so that what a click hits is what is drawn there.
  // A line or table drawn the same as before is kept, and the caret is moved rather than made
  // again; a line whose place, style and format runs stay keeps its element and has only its
  // changed text nodes set: a key changes the text of the one line it typed in, and every page
  // watching the screen lays out and paints only that text, not a new line or the whole note.
  // Only the drawn lines' text (from note unit vo) and paragraphs (from po, starting at pa) come.
  function drawLaidOutEditor(c, e) {
    const [text, base, first, starts] = [e.v || '', e.vo || 0, e.po || 0, e.pa || []];
    const tables = new Set((e.tb || []).map((t) => t.a));
    const before = c.drawn || new Map();
    const drawn = new Map();  // what each kept element draws, its texts aside -> the element
    const wanted = [];
    const keep = (key, make, patch) => {
      let el = before.get(key);
      if (el) patch?.(el);
      else el = make();
      before.delete(key);
      drawn.set(key, el);
      wanted.push(el);
    };
    for (const [from, to, index, top, height, size, x = 0] of e.ls) {
      if (tables.has(from)) continue;
      const p = (e.ps || [])[index - first] || { st: 'b' };
      const shift = from - (starts[index - first] ?? from);
      const f = (p.f || []).map(([a, b, bits, link]) => [Math.max(0, a - shift), Math.min(to - from, b - shift), bits, link])
        .filter(([a, b]) => b > a);
      const content = text.slice(from - base, to - base);
      const pieces = formatPieces(content, f);
      const looks = pieces.map(({ bits, link }) => (bits === undefined ? 0 : [bits, link ?? null]));
      keep(JSON.stringify([top, height, size, x, shift > 0, { ...p, f: looks }]), () => {
        const line = document.createElement('div');
        line.className = 'line laid';
        // A list level's line starts right of the margin, its marker beside it.
        Object.assign(line.style, {
          top: top + 'px', left: x + 'px', height: height + 'px', lineHeight: height + 'px', fontSize: size + 'px',
        });
        // A quote's bar stands at the left of the quote's margin, whatever the line's level.
        if (p.q) line.style.setProperty('--bar', (kQuoteBar + (e.ti || 0) - x) + 'px');
        drawParagraph(c, line, content, { ...p, f }, shift > 0);
        return line;
      }, (line) => line.pieces.forEach((s, i) => {
        if (s.firstChild.data !== pieces[i].text) s.firstChild.data = pieces[i].text;
      }));
    }
    for (const t of e.tb || []) keep(JSON.stringify(t), () => drawNoteTable(t));
    // What is no longer drawn goes (the selection bands are made again, being few); the kept
    // lines stay where they are in the document (moving one would lay it out again) and the new
    // ones go in between, in line order, before the caret.
    const kept = new Set(drawn.values());
    let caret = null;
    for (const child of [...c.childNodes]) {
      if (kept.has(child)) continue;
      if (!caret && e.focus && e.cr && child.classList?.contains('caret')) caret = child;
      else child.remove();
    }
    let at = c.firstChild;
    for (const el of wanted) {
      if (at === el) at = at.nextSibling;
      else c.insertBefore(el, at);
    }
    c.drawn = drawn;
    if (e.focus && e.cr) {
      const [x, top, height] = e.cr;
      const place = `${x} ${top}`;
      if (!caret) caret = Object.assign(document.createElement('div'), { className: 'caret' });
      Object.assign(caret.style, { left: x + 'px', top: top + 'px', height: height + 'px' });
      if (caret.parentNode !== c) c.appendChild(caret);
      if (caret.drawnAt !== place) caretMoved();
      caret.drawnAt = place;
    }
    for (const [x, top, width, height] of e.sb || []) {
      const band = document.createElement('div');
      band.className = 'selection';
      Object.assign(band.style, {
        left: x + 'px', top: top + 'px', width: Math.max(2, width) + 'px', height: height + 'px',
      });
      c.appendChild(band);
    }
  }

  // A table of the note where Notes laid it out: its rows in view, each cell a box of the grid
  // holding its text line by line; a damaged table is one box that says so.
  function drawNoteTable(t) {
    const x = t.x || [0];
    const grid = document.createElement('div');
    grid.className = 'notetable';
    grid.setAttribute('role', 'table');
    if (t.dmg) grid.classList.add('damaged');
    Object.assign(grid.style, { left: (t.l || 0) + 'px', top: t.y + 'px', width: x[x.length - 1] + 'px' });
    for (const [index, top, height, cells] of t.rw || []) {
      const row = document.createElement('div');
      row.className = 'row';
      row.setAttribute('role', 'row');
      Object.assign(row.style, { top: top + 'px', height: height + 'px' });
      if (index === 0 && !t.dmg) row.classList.add('first');
      for (let i = 0; i + 1 < x.length; i++) {
        const cell = document.createElement('div');
        cell.className = 'cell';
        cell.setAttribute('role', 'cell');
        Object.assign(cell.style, { left: x[i] + 'px', width: (x[i + 1] - x[i]) + 'px' });
        const lines = (t.dmg ? t.dmg : (cells[i] || '')).split(/\r\n|[\r\n\u000b\u000c\u0085\u2028\u2029]/);
        for (const line of lines) cell.appendChild(Object.assign(span(line), { className: 'cl' }));
        row.appendChild(cell);
      }
      grid.appendChild(row);
    }
    return grid;
  }

  // Another application's text on the desktop's fixed grid: 7 px advances, 17 px lines.
  function drawEditor(c, e) {
    if (e.ls) return drawLaidOutEditor(c, e);
    c.replaceChildren();
    const text = e.v || '';
    const starts = lineStarts(text);
    for (let i = 0; i < starts.length; i++) {
      const end = i + 1 < starts.length ? starts[i + 1] : text.length;
      const line = document.createElement('div');
      line.className = 'line';
      line.style.top = (i * 17) + 'px';
      const content = text.slice(starts[i], end).replace(/[\r\n\u000b\u000c\u0085\u2028\u2029]+$/, '');
      drawParagraph(c, line, content, (e.ps || [])[i] || { st: 'b' });
      c.appendChild(line);
    }
    const [location, length] = e.sel || [0, 0];
    if (e.focus && length === 0) {
      const [line, column] = position(starts, location);
      const caret = document.createElement('div');
      caret.className = 'caret';
      caret.style.left = (column * 7) + 'px';
      caret.style.top = (line * 17) + 'px';
      c.appendChild(caret);
      caretMoved();
    } else if (length > 0) {
      const [l0, c0] = position(starts, location);
      const [l1, c1] = position(starts, location + length);
      for (let l = l0; l <= l1; l++) {
        const band = document.createElement('div');
        band.className = 'selection';
        const from = l === l0 ? c0 : 0;
        const to = l === l1 ? c1 : 200;
        band.style.left = (from * 7) + 'px';
        band.style.width = Math.max(2, (to - from) * 7) + 'px';
        band.style.top = (l * 17) + 'px';
        c.appendChild(band);
      }
    }
  }

  // A scroll view's indicator: a thin rounded bar along its trailing (or bottom) edge, as long as
  // the part of the content in view, shown while the content moves and faded out a moment after.
  function drawScroller(el, c, e, r) {
    if (!e.sc) {
      c.replaceChildren();
      delete el.dataset.sy;
      return;
    }
    const [length, offset, vertical] = e.sc;
    let bar = c.firstElementChild;
    if (!bar || !bar.classList.contains('scroller')) {
      bar = Object.assign(document.createElement('div'), { className: 'scroller' });
      c.replaceChildren(bar);
    }
    const bounds = vertical ? r[3] : r[2];
    const size = Math.max(24, bounds * bounds / length);
    const at = (bounds - size) * Math.min(1, offset / Math.max(1, length - bounds));
    bar.classList.toggle('h', !vertical);
    Object.assign(bar.style, vertical
      ? { top: (at + 2) + 'px', height: (size - 4) + 'px', left: '', width: '' }
      : { left: (at + 2) + 'px', width: (size - 4) + 'px', top: '', height: '' });
    const moved = el.dataset.sy !== undefined && Number(el.dataset.sy) !== offset;
    el.dataset.sy = String(offset);
    if (!moved) return;
    bar.classList.add('on');
    clearTimeout(bar.hideTimer);
    bar.hideTimer = setTimeout(() => bar.classList.remove('on'), 900);
  }

  function render(el, e) {
    if (e.k === 'cursor') {
      el.className = 'cursor';
      screenEl.style.cursor = e.cur || '';
      return;
    }
    const r = e.r || [0, 0, 0, 0];
    const cls = ['n', 'k-' + e.k];
    if (e.key) cls.push('key');
    if (e.open) cls.push('open');
    if (e.off) cls.push('off');
    if (e.pass) cls.push('pass');
    if (e.sel) cls.push('sel');
    if (e.hl) cls.push('hl');
    if (e.pop) cls.push('pop');
    if (e.focus) cls.push('focus');
    if (e.shadow) cls.push('shadow');
    if (e.mat) cls.push('mat');
    if (e.dark) cls.push('dark');
    if (e.plain) cls.push('plain');
    if (e.k === 'window' && e.fill === 'transparent') cls.push('clear');
    if (e.k === 'text' && e.lines === 1) cls.push('one');
    // A text the layout gave one line stays on one line here, whatever the browser's font.
    else if (e.k === 'text' && r[3] < (e.fs || 13) * 1.2 * 1.6) cls.push('line');
    if (e.k === 'button' && e.t !== undefined) cls.push('bare');
    else if (e.k === 'button' && e.bz) cls.push(e.bz === 2 ? 'bare prominent' : 'bare');
    const className = cls.join(' ');
    if (el.className !== className) el.className = className;
    if (el.dataset.kind !== e.k) el.dataset.kind = e.k;
    Object.assign(el.style, {
      left: r[0] + 'px', top: r[1] + 'px', width: r[2] + 'px', height: r[3] + 'px',
      opacity: e.o !== undefined ? String(e.o) : '',
      overflow: e.clip !== undefined ? 'hidden' : '',
      borderRadius: e.clip ? e.clip + 'px' : (e.rad ? e.rad + 'px' : ''),
      background: e.fill || '',
      border: e.stroke ? `${e.lw || 1}px solid ${e.stroke}` : '',
      maskImage: e.mask || '',
      webkitMaskImage: e.mask || '',
    });
    setAria(el, e);
    const c = content(el);
    switch (e.k) {
      case 'window': {
        c.replaceChildren();
        if (e.titled) {
          const lights = document.createElement('div');
          lights.className = 'lights';
          lights.append(document.createElement('i'), document.createElement('i'), document.createElement('i'));
          const bar = document.createElement('div');
          bar.className = 'titlebar';
          bar.textContent = e.title || '';
          c.append(bar, lights);
        }
        break;
      }
      case 'text': {
        c.replaceChildren();
        // Line spacing widens each line box by it; the box reaches half of it past the element
        // at the top and at the bottom, so the glyphs sit where the view layer put each line.
        const spacing = e.lsp || 0;
        Object.assign(c.style, fontStyle(e), {
          textAlign: e.align || '', lineHeight: Math.ceil((e.fs || 13) * 1.2) + spacing + 'px',
          top: spacing ? -spacing / 2 + 'px' : '', bottom: spacing ? -spacing / 2 + 'px' : '',
        });
        for (const run of e.runs || []) {
          if (run.gap !== undefined) {
            const gap = document.createElement('span');
            gap.className = 'gap';
            gap.style.width = run.gap + 'px';
            gap.dataset.w = String(run.gap);
            if (run.vid) gap.dataset.vid = run.vid;
            c.appendChild(gap);
            continue;
          }
          const style = fontStyle(run);
          if (run.u || run.s) style.textDecoration = [run.u ? 'underline' : '', run.s ? 'line-through' : ''].join(' ').trim();
          if (run.bg) style.background = run.bg;
          if (run.link) style.color = style.color || '#0068da';
          c.appendChild(span(run.t, style));
        }
        break;
      }
      case 'math': {
        // A display formula is typeset at the layout's font size (KaTeX draws at 1.21 em of its
        // container), from the top of the room the layout gave it.
        c.style.fontSize = e.display && e.fs ? (e.fs / 1.21) + 'px' : '';
        if (el.dataset.tex !== e.tex || el.dataset.display !== String(!!e.display)) {
          el.dataset.tex = e.tex;
          el.dataset.display = String(!!e.display);
          try {
            // Trust off: no \href, \url, \includegraphics or HTML extensions.
            katex.render(e.tex || '', c, { displayMode: !!e.display, throwOnError: false, trust: false, strict: 'ignore', maxExpand: 1000 });
          } catch (error) {
            c.textContent = e.tex || '';
          }
        }
        break;
      }
      case 'textField':
      case 'secureField':
        drawField(c, e);
        break;
      case 'toggle': {
        // A switch follows its label, a checkbox leads it; both drawn as controls, not glyphs.
        const mark = document.createElement('span');
        mark.className = (e.sw ? 'switch' : 'box') + (e.on ? ' on' : '');
        mark.append(document.createElement('i'));
        const label = span(e.t || '');
        if (e.sw) c.replaceChildren(label, mark);
        else c.replaceChildren(mark, label);
        break;
      }
      case 'picker': {
        // A pop-up button: its label (the layout gave it room beside the button), then the chosen
        // value and the arrows in a bezel of their own width.
        const popup = Object.assign(span((e.v || '') + ' ⌄'), { className: 'popup' });
        if (e.t) c.replaceChildren(Object.assign(span(e.t), { className: 'label' }), popup);
        else c.replaceChildren(popup);
        break;
      }
      case 'button':
      case 'menu':
        c.replaceChildren(e.t !== undefined ? span(e.t) : '');
        break;
      case 'image':
        drawImage(c, e);
        break;
      case 'platformView': {
        // A slider: the track, a tick per step, and the knob where the value puts it; the press
        // and its drags go to the desktop, which moves the knob.
        if (e.sl !== undefined) {
          const track = Object.assign(document.createElement('div'), { className: 'track' });
          const fill = Object.assign(document.createElement('div'), { className: 'fill' });
          const knob = Object.assign(document.createElement('div'), { className: 'knob' });
          const travel = Math.max(0, r[2] - 20);
          fill.style.width = (10 + e.sl * travel) + 'px';
          knob.style.left = (e.sl * travel) + 'px';
          const parts = [track, fill];
          for (let i = 0; i < (e.ticks || 0); i++) {
            const tick = Object.assign(document.createElement('div'), { className: 'tick' });
            tick.style.left = (10 + (e.ticks > 1 ? i * travel / (e.ticks - 1) : 0)) + 'px';
            parts.push(tick);
          }
          parts.push(knob);
          c.replaceChildren(...parts);
          break;
        }
        // A text view: its text (or placeholder) laid out by the browser inside the view's
        // frame, scrolled as the view is, with the selection or caret while it has the keys.
        if (e.tv === undefined) {
          c.replaceChildren();
          break;
        }
        const body = document.createElement('div');
        body.className = 'tv' + (e.nowrap ? ' nowrap' : '');
        Object.assign(body.style, fontStyle(e), {
          lineHeight: (e.lh || 16) + 'px',
          paddingTop: (e.pt || 0) + 'px',
          paddingLeft: (e.pl || 0) + 'px',
          paddingRight: (e.pr || 0) + 'px',
          transform: e.sy ? `translateY(${-e.sy}px)` : '',
        });
        const text = e.tv || '';
        const piece = (from, to) => textViewPiece(text, from, to, e.att);
        if (!text && e.ph) {
          if (e.ss !== undefined) {
            body.append(Object.assign(document.createElement('span'), { className: 'caret' }));
            caretMoved();
          }
          body.append(Object.assign(span(e.ph), { className: 'ph' }));
        } else if (e.ss !== undefined) {
          const start = Math.min(e.ss, text.length), end = Math.min(e.se, text.length);
          body.append(piece(0, start));
          if (end > start) {
            body.append(Object.assign(piece(start, end), { className: 'sel' }));
          } else {
            body.append(Object.assign(document.createElement('span'), { className: 'caret' }));
            caretMoved();
          }
          body.append(piece(end, text.length));
        } else if (text) {
          body.append(piece(0, text.length));
        }
        c.replaceChildren(body);
        break;
      }
      case 'progress': {
        const bar = document.createElement('div');
        bar.className = 'bar';
        bar.style.width = ((e.pv || 0) * 100) + '%';
        c.replaceChildren(bar);
        break;
      }
      case 'menutitle':
        c.replaceChildren(span(e.t || '', e.fw ? { fontWeight: e.fw } : null));
        break;
      case 'statusitem':
        // Its title, else its image (the application's, or a system symbol) in the bar's colour.
        if (e.t) c.replaceChildren(span(e.t));
        else if (e.src || e.sym) drawImage(c, e);
        else c.replaceChildren(Object.assign(span(symbols[e.img] || '●'), { className: 'glyph' }));
        break;
      case 'menuitem': {
        c.replaceChildren(span(e.t || ''));
        if (e.on) c.appendChild(Object.assign(span('✓'), { className: 'mark' }));
        if (e.sc || e.sub) c.appendChild(Object.assign(span(e.sub ? '›' : e.sc), { className: 'sc' }));
        break;
      }
      case 'noterow':
        c.replaceChildren(span(e.t || 'New Note'));
        break;
      case 'folderhead':
        c.replaceChildren(span(e.t || ''));
        break;
      case 'folderrow':
        // A folder inside another stands a step further in.
        c.replaceChildren(span(e.t || '', { paddingLeft: ((e.lvl || 1) - 1) * 14 + 'px' }));
        break;
      case 'notelink':
        c.replaceChildren(span(e.t || 'New Note'));
        break;
      case 'banner':
        c.replaceChildren(span(e.t || ''));
        break;
      case 'searchfield':
        drawField(c, { ...e, ph: '⌕ ' + (e.ph || '') });
        break;
      case 'editor':
        drawEditor(c, e);
        break;
      case 'scrollView':
        drawScroller(el, c, e, r);
        break;
      default:
        c.replaceChildren();
    }
  }

  // Children in their siblings' order; the element's own content stays first.
  function order(parent) {
    const children = Array.from(parent.children).filter((child) => child.dataset.i !== undefined);
    const sorted = children.slice().sort((a, b) => a.dataset.i - b.dataset.i);
    if (sorted.every((child, i) => child === children[i])) return;
    for (const child of sorted) parent.appendChild(child);
  }

  // A view inside a text (inline math, a chip) stands where the browser put the room its text
  // left for it: the browser's fonts, not the layout's metrics, decide where a line's words end.
  // Only the texts and views an update wrote are placed again (every one once web fonts arrive),
  // and in two sweeps: every width read, then written, then every place read, then written. A
  // place read after each write made the browser lay the page out again for every view.
  const inlineGaps = ':scope > .c > .gap[data-vid]';
  function placeInlineViews(written) {
    const gaps = new Set();
    if (!written) {
      for (const gap of screenEl.querySelectorAll('.k-text > .c > .gap[data-vid]')) gaps.add(gap);
    } else {
      for (const el of written) {
        if (el.dataset.kind === 'text') {
          for (const gap of el.querySelectorAll(inlineGaps)) gaps.add(gap);
          continue;
        }
        const text = el.parentNode;
        if (text?.dataset?.kind !== 'text') continue;
        for (const gap of text.querySelectorAll(inlineGaps)) {
          if (gap.dataset.vid === el.dataset.id) gaps.add(gap);
        }
      }
    }
    const places = [];
    for (const gap of gaps) {
      const view = nodes.get(gap.dataset.vid);
      if (view) places.push({ gap, view, width: 0, left: 0 });
    }
    // Typeset math comes out wider or narrower than the layout measured its source: the room
    // the sentence leaves is what KaTeX drew, no more and no less.
    for (const place of places) {
      const drawn = place.view.querySelector(':scope > .c > .katex')?.getBoundingClientRect().width / scale || 0;
      place.width = drawn > 0 ? Math.ceil(drawn) : Number(place.gap.dataset.w) || 0;
    }
    for (const place of places) {
      place.gap.style.width = place.width + 'px';
      place.view.style.width = place.width + 'px';
    }
    for (const place of places) place.left = place.gap.offsetLeft;
    for (const place of places) place.view.style.left = place.left + 'px';
  }

  // Web fonts (KaTeX's) arriving later change how wide typeset math is drawn.
  document.fonts.addEventListener('loadingdone', () => placeInlineViews());

  function apply(message) {
    if (message.reset) {
      for (const el of nodes.values()) el.remove();
      nodes.clear();
    }
    for (const id of message.remove || []) {
      const el = nodes.get(id);
      if (el) {
        el.remove();
        nodes.delete(id);
      }
    }
    const touched = new Set();
    const written = message.reset ? null : [];
    for (const e of message.set || []) {
      let el = nodes.get(e.id);
      if (!el) {
        el = document.createElement('div');
        nodes.set(e.id, el);
      }
      if (el.dataset.id !== e.id) el.dataset.id = e.id;
      if (el.dataset.i !== String(e.i)) el.dataset.i = e.i;
      render(el, e);
      written?.push(el);
      const parent = e.p ? nodes.get(e.p) : screenEl;
      if (parent && el.parentNode !== parent) parent.appendChild(el);
      if (parent) touched.add(parent);
    }
    for (const parent of touched) order(parent);
    placeInlineViews(written);
    updates++;
    document.body.dataset.updates = String(updates);
  }

  const events = new EventSource(withToken('/events'));
  events.onmessage = (event) => apply(JSON.parse(event.data));
  events.onopen = () => { statusEl.textContent = 'Connected'; };
  events.onerror = () => { statusEl.textContent = 'Disconnected: restart ondrel and reload'; };

  // Input goes out in order, one request at a time. What the person does while a request is on
  // its way waits in `queue` and goes out together in the next one (up to `kBatchBytes`): the
  // desktop takes a burst of keys in one go and draws once, instead of a round trip and a drawing
  // for every key, so the echo of fast typing keeps up. An entry is a message, a promise of one
  // (null for none) that must decide before anything after it goes, or a job of its own (a drop).
  const queue = [];
  const kBatchBytes = 48 * 1024;
  const encoder = new TextEncoder();
  let pumping = false;
  async function post(body) {
    try {
      const response = await fetch(withToken('/input'), { method: 'POST', body, headers: { 'Content-Type': 'application/json' } });
      // The desktop refused the input (a paste too large, say): say so where the page shows its state.
      if (!response.ok) statusEl.textContent = (await response.text()).trim() || `Input refused (${response.status})`;
      else if (response.status === 200) await putOnClipboard((await response.json()).copied);
    } catch {
      // The page shows the lost connection through its event stream.
    }
  }
  // What the person copied on the desktop, onto the browser's clipboard.
  async function putOnClipboard(text) {
    if (typeof text !== 'string') return;
    try {
      await navigator.clipboard.writeText(text);
    } catch {
      statusEl.textContent = 'The browser did not let the page put the copied text on its clipboard.';
    }
  }
  async function pump() {
    if (pumping) return;
    pumping = true;
    while (queue.length > 0) {
      const first = queue[0];
      if (first.job) {
        queue.shift();
        await first.job().catch(() => {});
        continue;
      }
      if (first.later) {
        first.message = await first.later;
        delete first.later;
        if (!first.message) {
          queue.shift();
          continue;
        }
      }
      const batch = [];
      let bytes = 2;
      while (queue.length > 0 && queue[0].message) {
        const text = JSON.stringify(queue[0].message);
        const size = encoder.encode(text).length + 1;
        if (batch.length > 0 && bytes + size > kBatchBytes) break;
        batch.push(text);
        bytes += size;
        queue.shift();
      }
      await post(`[${batch.join(',')}]`);
    }
    pumping = false;
  }
  // `later` resolves to the message to send in this place of the order, or null for none.
  function sendWhenDecided(later) {
    queue.push({ later });
    pump();
  }
  function send(message) {
    queue.push({ message });
    pump();
  }
  function sendJob(job) {
    queue.push({ job });
    pump();
  }

  const modifiers = (e) => (e.shiftKey ? 1 : 0) | (e.ctrlKey ? 2 : 0) | (e.altKey ? 4 : 0) | (e.metaKey ? 8 : 0);
  function point(e) {
    const rect = screenEl.getBoundingClientRect();
    return { x: Math.round((e.clientX - rect.left) / scale), y: Math.round((e.clientY - rect.top) / scale) };
  }

  // Mouse events carry the click count (detail); drags and the release are followed outside the
  // screen too, as the desktop sends them to the window that took the press.
  let pressed = false;
  // The keys' and input methods' target: a text area of the page that holds no text of its own.
  // It has the browser's focus while the screen does, so that an input method composes into it,
  // a paste arrives and text inserted without key presses (an on-screen keyboard, dictation, the
  // browser's own insertion) fires `beforeinput`; all of it goes to the desktop's focused field.
  const sink = document.createElement('textarea');
  sink.id = 'input-sink';
  Object.assign(sink, { autocomplete: 'off', spellcheck: false, tabIndex: -1 });
  sink.setAttribute('autocorrect', 'off');
  sink.setAttribute('autocapitalize', 'off');
  // Focused, it is read out whatever hides it: it is named for what it does.
  sink.setAttribute('aria-label', 'Keyboard input to the simulated screen');
  document.body.appendChild(sink);
  const focusSink = () => { if (document.activeElement !== sink) sink.focus({ preventScroll: true }); };
  screenEl.addEventListener('focus', focusSink);
  screenEl.addEventListener('mousedown', (e) => {
    focusSink();
    pressed = true;
    send({ t: 'down', ...point(e), b: e.button, n: e.detail, m: modifiers(e) });
    e.preventDefault();
  });
  window.addEventListener('mouseup', (e) => {
    if (!pressed) return;
    pressed = e.buttons !== 0;
    send({ t: 'up', ...point(e), b: e.button, n: e.detail, m: modifiers(e) });
  });
  let pendingMove = null;
  window.addEventListener('mousemove', (e) => {
    if (!pressed && e.target !== screenEl && !screenEl.contains(e.target)) return;
    const first = pendingMove === null;
    pendingMove = { t: pressed ? 'drag' : 'move', ...point(e), b: e.buttons & 2 ? 2 : 0, m: modifiers(e) };
    if (first) {
      requestAnimationFrame(() => {
        send(pendingMove);
        pendingMove = null;
      });
    }
  });
  // Tooltips: an element's help text, drawn beside it once the pointer rests there, as the system
  // draws them (the browser's own title tooltips are left out: a screenshot never shows them).
  const tipEl = document.createElement('div');
  tipEl.className = 'k-tip';
  tipEl.setAttribute('role', 'tooltip');
  tipEl.hidden = true;
  document.body.appendChild(tipEl);
  let tipFor = null;
  let tipTimer = 0;
  function hideTip() {
    clearTimeout(tipTimer);
    tipFor = null;
    tipEl.hidden = true;
  }
  // The element under the pointer with help text, whatever lies on top of it in the drawing (a
  // platform view's frame may): the desktop, not the page, decides what the pointer is over.
  function tipTarget(x, y) {
    for (const el of document.elementsFromPoint(x, y)) {
      if (el === tipEl || !screenEl.contains(el)) continue;
      const target = el.closest('[data-tip]');
      if (target) return target;
    }
    return null;
  }
  screenEl.addEventListener('pointermove', (e) => {
    const target = tipTarget(e.clientX, e.clientY);
    if (target === tipFor) return;
    hideTip();
    if (!target) return;
    tipFor = target;
    tipTimer = setTimeout(() => {
      if (!tipFor || !tipFor.isConnected || !tipFor.dataset.tip) return;
      tipEl.textContent = tipFor.dataset.tip;
      tipEl.hidden = false;
      const r = tipFor.getBoundingClientRect();
      const left = Math.min(window.innerWidth - tipEl.offsetWidth - 2, r.left + r.width / 2 - tipEl.offsetWidth / 2);
      const below = r.bottom + 6 + tipEl.offsetHeight <= window.innerHeight;
      tipEl.style.left = Math.max(2, left) + 'px';
      tipEl.style.top = (below ? r.bottom + 6 : r.top - 6 - tipEl.offsetHeight) + 'px';
    }, 600);
  });
  screenEl.addEventListener('pointerleave', hideTip);
  window.addEventListener('pointerdown', hideTip, true);
  window.addEventListener('keydown', hideTip, true);
  screenEl.addEventListener('contextmenu', (e) => e.preventDefault());
  screenEl.addEventListener('wheel', (e) => {
    send({ t: 'wheel', ...point(e), dx: e.deltaX, dy: e.deltaY });
    e.preventDefault();
  }, { passive: false });

  const modifierCodes = new Set(['ShiftLeft', 'ShiftRight', 'ControlLeft', 'ControlRight', 'AltLeft', 'AltRight', 'MetaLeft', 'MetaRight', 'CapsLock']);
  // The person's clipboard keys are those of the browser's platform: Command-C, -X and -V on a
  // Mac; elsewhere Control-C, -X and -V, Control-Insert (copy), Shift-Insert (paste) and
  // Shift-Delete (cut). Each is the desktop's Command-C, -X or -V between the person's clipboard
  // and the desktop's; every other Control chord (Control-E, -K in text) reaches the desktop
  // as it is.
  const macBrowser = /^(Mac|iPhone|iPad|iPod)/.test(navigator.platform || '');
  function clipboardAction(e) {
    const m = modifiers(e);
    if (macBrowser) return m === 8 ? ({ KeyC: 'copy', KeyX: 'cut', KeyV: 'paste' })[e.code] : undefined;
    if (m === 2) return ({ KeyC: 'copy', KeyX: 'cut', KeyV: 'paste', Insert: 'copy' })[e.code];
    if (m === 1) return ({ Insert: 'paste', Delete: 'cut' })[e.code];
    return undefined;
  }
  // The person's word keys, likewise: in a browser that is not a Mac's, Control-Left and
  // Control-Right (with Shift to select), Control-Backspace and Control-Delete move and delete by
  // word; the desktop's word keys are Option's (Control-arrows mean nothing to its text).
  const wordKeys = new Set(['ArrowLeft', 'ArrowRight', 'Backspace', 'Delete']);
  function desktopModifiers(e) {
    const m = modifiers(e);
    return !macBrowser && (m & ~1) === 2 && wordKeys.has(e.code) ? (m & 1) | 4 : m;
  }
  // And the editing keys a person there presses: Control-A selects all, Control-Z undoes,
  // Control-Shift-Z and Control-Y redo, as the desktop's Command-A, Command-Z and
  // Shift-Command-Z; Control-E and Control-K stay the desktop's own line keys.
  function desktopKey(e) {
    const m = modifiers(e);
    if (!macBrowser && m === 2 && (e.code === 'KeyA' || e.code === 'KeyZ')) return { code: e.code, key: e.key, m: 8 };
    if (!macBrowser && m === 3 && e.code === 'KeyZ') return { code: e.code, key: e.key, m: 9 };
    if (!macBrowser && m === 2 && e.code === 'KeyY') return { code: 'KeyZ', key: 'Z', m: 9 };
    return { code: e.code, key: e.key, m: desktopModifiers(e) };
  }
  // The desktop's own paste, for a paste key that brought nothing from the browser's clipboard.
  const desktopPaste = { t: 'key', code: 'KeyV', key: 'v', m: 8 };
  const clipboardKeys = new Set();  // keys down that were taken as clipboard keys
  window.addEventListener('keydown', (e) => {
    if (e.isComposing || e.key === 'Dead' || e.key === 'Process') return;
    const action = clipboardAction(e);
    if (action) clipboardKeys.add(e.code);
    // A paste key is also the browser's paste: when the browser's clipboard has text, it comes
    // with the paste event (which the browser fires before this task ends); otherwise the desktop
    // pastes its own clipboard. It keeps its place in the order of the input either way.
    if (action === 'paste') {
      const decided = new Promise((resolve) => { keyPaste = resolve; });
      const decide = keyPaste;
      setTimeout(() => decide(desktopPaste), 0);
      sendWhenDecided(decided);
      return;
    }
    e.preventDefault();
    // A copy's text comes back with the answer to the input and goes on the person's clipboard.
    if (action) send({ t: 'copy', cut: action === 'cut' });
    else send({ t: 'key', ...desktopKey(e) });
  });
  let keyPaste = null;
  // Every release goes out too (modifiers as flags changes, other keys as key-ups), but not the
  // keys of a composition, whose text comes in one piece, nor a clipboard key's, whose press the
  // desktop had as a whole copy or paste.
  window.addEventListener('keyup', (e) => {
    if (clipboardKeys.delete(e.code)) return;
    if (!modifierCodes.has(e.code) && (e.isComposing || e.key === 'Dead' || e.key === 'Process')) return;
    send({ t: 'keyup', ...desktopKey(e) });
  });
  // `text` in pieces of at most `size` units, never splitting a surrogate pair.
  function pieces(text, size) {
    const result = [];
    for (let at = 0; at < text.length;) {
      let end = Math.min(text.length, at + size);
      const last = text.charCodeAt(end - 1);
      if (end < text.length && last >= 0xD800 && last < 0xDC00) end--;
      result.push(text.slice(at, end));
      at = end;
    }
    return result;
  }
  // A composition's text is typed on the desktop key by key; a long one goes in short pieces, so
  // the desktop does its other work (drawing, a stop) between them instead of after all of it.
  window.addEventListener('compositionend', (e) => {
    if (e.data) pieces(e.data, 256).forEach((text) => send({ t: 'text', text }));
    sink.value = '';
  });
  // Text the browser inserts without a key press of its own (the keys it does have went out
  // above and were kept from the sink): the same as an input method's committed text.
  window.addEventListener('beforeinput', (e) => {
    if (e.inputType === 'insertCompositionText' || e.isComposing) return;
    if (e.inputType === 'insertText' || e.inputType === 'insertReplacementText') {
      const text = e.data ?? (e.dataTransfer && e.dataTransfer.getData('text/plain'));
      if (text) pieces(text, 256).forEach((piece) => send({ t: 'text', text: piece }));
    }
    e.preventDefault();
  });
  // A paste becomes the desktop's clipboard and a Command-V there. Each input message is bounded,
  // so a long text goes in pieces, the last one without "more".
  window.addEventListener('paste', (e) => {
    const text = e.clipboardData && e.clipboardData.getData('text/plain');
    const images = text ? [] : Array.from(e.clipboardData?.files || []).filter((file) => file.type.startsWith('image/'));
    e.preventDefault();
    if (!text && images.length === 0) return;
    // The browser's own paste of the key's text (not one a script dispatched) stands for the key.
    if (e.isTrusted && keyPaste) {
      keyPaste(null);
      keyPaste = null;
    }
    if (images.length > 0) {
      pasteImages(images);
      return;
    }
    const all = pieces(text, 8192);
    all.forEach((piece, i) => send({ t: 'paste', text: piece, more: i + 1 < all.length }));
  });

  // A pasted image goes where the keys are, as a file dropped there would: the assistant's message
  // field takes it as an attachment; a field or note that takes no image says so here.
  function pasteImages(files) {
    const refuse = () => { statusEl.textContent = 'Only the assistant\'s message field takes a pasted image.'; };
    const caret = screenEl.querySelector('.k-platformView .caret, .fcaret, .k-editor .caret');
    if (!caret) {
      refuse();
      return;
    }
    const r = caret.getBoundingClientRect();
    const p = point({ clientX: r.left + 1, clientY: r.top + r.height / 2 });
    const form = new FormData();
    files.forEach((file, i) => form.append('file' + i, file, file.name || `Pasted Image ${i + 1}.png`));
    sendJob(async () => {
      const response = await fetch(withToken(`/drop?x=${p.x}&y=${p.y}`), { method: 'POST', body: form });
      const { taken } = response.ok ? await response.json() : { taken: false };
      if (!taken) refuse();
    });
  }

  screenEl.addEventListener('dragover', (e) => e.preventDefault());
  screenEl.addEventListener('drop', (e) => {
    e.preventDefault();
    const files = Array.from(e.dataTransfer.files || []);
    if (files.length === 0) return;
    const form = new FormData();
    files.forEach((file, i) => form.append('file' + i, file, file.name));
    const p = point(e);
    sendJob(() => fetch(withToken(`/drop?x=${p.x}&y=${p.y}`), { method: 'POST', body: form }));
  });
})();
