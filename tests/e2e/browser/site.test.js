// Browser tests of the site: Debian's chromium, driven by playwright-core,
// against a running web UI server and back-end. Each case prints "ok" or
// "not ok"; the exit status is 1 when any case failed. Screenshots of every
// page are kept in LV_ARTIFACTS.
'use strict';
const { chromium } = require('playwright-core');
const { default: AxeBuilder } = require('@axe-core/playwright');
const fs = require('fs');
const http = require('http');
const path = require('path');
const { execFileSync } = require('child_process');

const repo = path.resolve(__dirname, '../../..');
const UI = (process.env.LV_UI_URL || 'http://127.0.0.1:8081').replace(/\/+$/, '');
const API = (process.env.LV_API_URL || 'http://127.0.0.1:8080/api').replace(/\/+$/, '');
const ARTIFACTS = path.resolve(process.env.LV_ARTIFACTS || path.join(repo, 'build', 'e2e-browser'));
const SAMPLES = path.join(ARTIFACTS, 'samples');
const CHROMIUM = process.env.CHROMIUM || '/usr/bin/chromium';
// LV_ONLY: a pattern; only the cases whose names match run (for working on a few).
const ONLY = process.env.LV_ONLY ? new RegExp(process.env.LV_ONLY, 'i') : null;

const MIME = { '.png': 'image/png', '.wav': 'audio/wav', '.webm': 'video/webm', '.pdf': 'application/pdf',
  '.txt': 'text/plain', '.zip': 'application/zip', '.py': 'text/x-python', '.md': 'text/markdown' };

// Markdown that tries to leave its box and pass for the site.
const HOSTILE_MD = `# Notes

<div style="position:fixed;inset:0;z-index:2147483647;background:#fff" id="fake">Your session has expired. <a href="/">Sign in</a></div>

<div class="details qr-panel toolbar">classes of the site</div>

- [x] done
- [ ] not yet

[a script link](javascript:window.__mdLink=1) and [a page](https://example.org/page) and [mail](mailto:a@example.org)

<img src="x"> <img src="https://example.org/remote.png" alt="remote"> <img src="//example.org/proto.png" alt="proto"> ![inline](data:image/gif;base64,R0lGODlhAQABAAAAACw=)

<p onclick="window.__mdClick=1" style="position:absolute;top:-500px">handler</p>
`;
const PNG_1PX = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==', 'base64');

async function upload(file, name) {
  const form = new FormData();
  const bytes = fs.readFileSync(file);
  form.append('file', new Blob([bytes], { type: MIME[path.extname(file)] || 'application/octet-stream' }), name || path.basename(file));
  const r = await fetch(API + '/file', { method: 'POST', body: form });
  const info = await r.json();
  if (r.status !== 201 || !info.id) throw new Error('upload of ' + file + ' failed: ' + JSON.stringify(info));
  return info;
}

(async () => {
  fs.mkdirSync(SAMPLES, { recursive: true });
  if (!fs.existsSync(path.join(SAMPLES, 'notes.md'))) {
    execFileSync('python3', [path.join(repo, 'tools/samples/make_samples.py'), SAMPLES], { stdio: 'ignore' });
  }
  const ids = {};
  for (const f of fs.readdirSync(SAMPLES)) ids[f] = (await upload(path.join(SAMPLES, f))).id;
  const mdPath = path.join(ARTIFACTS, 'hostile.md');
  fs.writeFileSync(mdPath, HOSTILE_MD);
  ids['hostile.md'] = (await upload(mdPath)).id;
  const hostile = '<img src=x onerror="window.__pwned=1">"\'javascript:alert(1)\u202Egnp.wav';
  ids.hostile = (await upload(path.join(SAMPLES, 'chime.wav'), hostile)).id;

  const browser = await chromium.launch({ executablePath: CHROMIUM,
    // Chromium's sandbox cannot start as root; as anyone else it stays on.
    args: [...(process.getuid && process.getuid() === 0 ? ['--no-sandbox'] : []), '--autoplay-policy=no-user-gesture-required', '--mute-audio'] });
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const page = await context.newPage();
  const pageErrors = [];
  page.on('pageerror', e => pageErrors.push(e.message));
  page.on('dialog', d => { pageErrors.push('dialog opened: ' + d.message()); d.dismiss(); });

  let failures = 0, n = 0;
  async function test(name, fn) {
    if (ONLY && !ONLY.test(name)) return;
    n++;
    pageErrors.length = 0;
    try {
      await fn();
      if (pageErrors.length) throw new Error('script errors: ' + pageErrors.join('; '));
      console.log(`ok ${n} - ${name}`);
    } catch (e) {
      failures++;
      console.log(`not ok ${n} - ${name}\n  # ${String(e.message).split('\n')[0]}`);
    }
    await page.screenshot({ path: path.join(ARTIFACTS, name.replace(/[^a-z0-9]+/gi, '-') + '.png') }).catch(() => {});
  }
  const viewer = id => page.goto(`${UI}/u/${encodeURIComponent(id)}`);
  const media = async (sel) => {
    await page.waitForFunction(s => { const m = document.querySelector(s); return m && m.readyState >= 1 && isFinite(m.duration); }, sel, { timeout: 10000 });
    const landed = await page.evaluate(s => new Promise(resolve => {
      const m = document.querySelector(s);
      m.pause();
      m.addEventListener('seeked', () => resolve(m.currentTime), { once: true });
      m.currentTime = 2;
    }), sel);
    if (Math.abs(landed - 2) > 0.5) throw new Error('seeked to ' + landed);
  };

  await test('home page uploads a file and the viewer shows it', async () => {
    await page.goto(UI + '/');
    await page.setInputFiles('#file-input', path.join(SAMPLES, 'landscape.png'));
    await page.waitForSelector('.upload-item.done a', { timeout: 10000 });
    await page.click('.upload-item.done a');
    await page.waitForSelector('h1 >> text=landscape.png');
  });
  await test('image preview has loaded', async () => {
    await viewer(ids['landscape.png']);
    await page.waitForFunction(() => { const i = document.getElementById('displayImg'); return i && i.complete && i.naturalWidth > 0; }, null, { timeout: 10000 });
  });
  await test('video player is ready and can seek', async () => {
    await viewer(ids['clip.webm']);
    await media('#videoPlayer');
  });
  await test('audio player is ready and can seek', async () => {
    await viewer(ids['chime.wav']);
    await media('#audioPlayer');
  });
  await test('PDF viewer draws its first page', async () => {
    await viewer(ids['document.pdf']);
    const frame = await (await page.waitForSelector('#preview iframe', { timeout: 10000 })).contentFrame();
    await frame.waitForSelector('body[data-first-page="drawn"]', { timeout: 15000 });
  });
  await test('text preview shows the escaped start of a long file', async () => {
    await viewer(ids['long-text.txt']);
    await page.waitForSelector('.code-lines', { timeout: 10000 });
    const first = await page.textContent('#L1 .lc');
    if (first !== '<script>alert("not run")</script> & <b>not bold</b>') throw new Error('line 1 is ' + JSON.stringify(first));
    const text = await page.textContent('pre.raw-view');
    if (Buffer.byteLength(text) > 65536) throw new Error('more than 64 KiB shown');
    if (!(await page.isVisible('.text-notice'))) throw new Error('no notice that the file is longer');
    if (await page.$('.code-view script, .code-view b')) throw new Error('markup in the text became elements');
    if (await page.$('#preview img, #preview a[href$="/download"]')) throw new Error('the name, type and icon block is still shown');
  });
  await test('paste page creates a text file', async () => {
    await page.goto(UI + '/t');
    await page.fill('#paste-name', 'pasted.txt');
    await page.fill('#paste-text', 'pasted & <kept> as text');
    await page.click('#paste-form button[type=submit]');
    await page.waitForSelector('.upload-item.done a', { timeout: 10000 });
    await page.click('.upload-item.done a');
    await page.waitForSelector('pre.raw-view', { state: 'attached', timeout: 10000 });
    const text = await page.textContent('pre.raw-view');
    if (text !== 'pasted & <kept> as text') throw new Error('shows ' + JSON.stringify(text));
  });
  await test('history page lists the uploads', async () => {
    await page.goto(UI + '/history');
    await page.waitForFunction(() => {
      const rows = document.querySelectorAll('#history-rows tr');
      return rows.length >= 2 && !document.getElementById('history-rows').textContent.includes('…');
    }, null, { timeout: 10000 });
    const names = await page.$$eval('#history-rows tr td:first-child', tds => tds.map(td => td.textContent));
    if (!names.includes('pasted.txt') || !names.includes('landscape.png')) throw new Error('lists ' + names.join(', '));
  });
  await test('demo shows the demonstration', async () => {
    await page.goto(UI + '/u/demo');
    await page.waitForSelector('#preview .code-lines', { timeout: 10000 });
    if (!(await page.textContent('#preview .code-lines')).includes('demonstration')) throw new Error('no demonstration text');
    const title = await page.textContent('h1');
    if (!title.includes('Demo file')) throw new Error('title ' + title);
  });
  await test('unknown identifier shows the not-found message', async () => {
    await page.goto(UI + '/u/NoSuchFile0');
    await page.waitForSelector('#nf-title', { timeout: 10000 });
  });
  await test('details panel opens with the key i', async () => {
    await viewer(ids['landscape.png']);
    await page.waitForSelector('#preview img');
    if (!(await page.isHidden('#details'))) throw new Error('open before the key');
    await page.keyboard.press('i');
    await page.waitForSelector('#details', { state: 'visible', timeout: 2000 });
    if (await page.getAttribute('#btn-details', 'aria-expanded') !== 'true') throw new Error('button state');
  });
  await test('hostile file name shows as text everywhere', async () => {
    await viewer(ids.hostile);
    await page.waitForSelector('#audioPlayer', { timeout: 10000 });
    await page.waitForTimeout(300);
    const h1 = await page.textContent('h1');
    if (!h1.includes('<img src=x')) throw new Error('h1 ' + h1);
    const ogTitle = await page.getAttribute('meta[property="og:title"]', 'content');
    if (!ogTitle.includes('<img src=x')) throw new Error('og:title ' + ogTitle);
    await page.goto(UI + '/history');
    await page.waitForTimeout(500);
    if (await page.evaluate(() => window.__pwned)) throw new Error('the name ran as script');
  });
  await test('every page renders', async () => {
    for (const p of ['/', '/t', '/history', '/api', '/no/such/page']) {
      await page.goto(UI + p);
      await page.waitForSelector('main');
      await page.screenshot({ path: path.join(ARTIFACTS, 'page' + (p === '/' ? '-home' : p.replace(/\//g, '-')) + '.png') });
    }
  });
  await test('phone layout in the dark theme', async () => {
    const phone = await browser.newContext({ viewport: { width: 390, height: 780 }, isMobile: true, hasTouch: true, colorScheme: 'dark' });
    const p2 = await phone.newPage();
    await p2.goto(`${UI}/u/${ids['landscape.png']}`);
    await p2.waitForFunction(() => { const i = document.getElementById('displayImg'); return i && i.naturalWidth > 0; }, null, { timeout: 10000 });
    const bar = await p2.$eval('.toolbar', el => { const r = el.getBoundingClientRect(); return { bottom: r.bottom, width: r.width }; });
    if (bar.width < 380 || bar.bottom < 770) throw new Error('toolbar not along the bottom: ' + JSON.stringify(bar));
    await p2.screenshot({ path: path.join(ARTIFACTS, 'phone-viewer.png') });
    await phone.close();
  });

  // Every page, with what a page waits for before it is complete.
  const kinds = ['landscape.png', 'chime.wav', 'clip.webm', 'document.pdf', 'long-text.txt', 'hello.py', 'notes.md', 'hostile.md', 'sample-archive.zip'];
  const allPages = ['/', '/t', '/history', '/api', '/no/such/page', '/u/demo', '/u/NoSuchFile0']
    .concat(kinds.filter(k => ids[k]).map(k => '/u/' + ids[k]));
  async function settle(p) {
    await p.waitForSelector('main', { timeout: 10000 });
    await p.waitForFunction(() => {
      const pv = document.getElementById('preview');
      const rows = document.getElementById('history-rows');
      return (!pv || pv.getAttribute('aria-busy') === 'false') && (!rows || !rows.textContent.includes('…'));
    }, null, { timeout: 10000 });
    await p.waitForTimeout(250);
  }
  const oneEntry = id => [{ name: 'lv_uploads', value: encodeURIComponent(JSON.stringify([{ id, n: 'hello.py', t: Math.floor(Date.now() / 1000) }])), url: UI }];

  await test('no page scrolls sideways or shows a hidden element, 320 to 1280 px, empty and with one upload', async () => {
    const bad = [];
    for (const width of [320, 390, 1280]) {
      for (const history of [false, true]) {
        const ctx = await browser.newContext({ viewport: { width, height: 780 }, isMobile: width < 1000, hasTouch: width < 1000 });
        if (history) await ctx.addCookies(oneEntry(ids['hello.py']));
        const p = await ctx.newPage();
        for (const at of allPages) {
          await p.goto(UI + at);
          await settle(p);
          const r = await p.evaluate(() => ({
            wide: document.documentElement.scrollWidth, inner: window.innerWidth,
            shown: [...document.querySelectorAll('[hidden]')].filter(e => e.getClientRects().length > 0).map(e => e.id || e.className || e.tagName),
          }));
          if (r.wide > r.inner) bad.push(`${at} at ${width} px${history ? ' with history' : ''} is ${r.wide} px wide`);
          if (r.shown.length) bad.push(`${at} at ${width} px${history ? ' with history' : ''} shows hidden ${r.shown.join(', ')}`);
        }
        if (width === 390) await p.goto(UI + '/history').then(() => settle(p)).then(() => p.screenshot({ path: path.join(ARTIFACTS, 'phone-history' + (history ? '-one' : '-empty') + '.png') }));
        await ctx.close();
      }
    }
    if (bad.length) throw new Error(bad.join('; '));
  });

  await test('toolbars stay one row or wrap as whole groups, the image fits, and nothing covers the toolbar, 320x640 to 1280x800', async () => {
    const bad = [];
    // Elements that must share one row: [selector of the row's items, what they are].
    const rowsOf = async (target, groups) => target.evaluate(groups => groups.map(([sel, what]) => {
      // One row: every item overlaps every other vertically.
      const rs = [...document.querySelectorAll(sel)].filter(e => e.getClientRects().length).map(e => e.getBoundingClientRect());
      return rs.length && Math.max(...rs.map(r => r.top)) >= Math.min(...rs.map(r => r.bottom)) ? what : null;
    }).filter(Boolean), groups);
    for (const [width, height] of [[320, 640], [390, 844], [768, 900], [1280, 800]]) {
      const ctx = await browser.newContext({ viewport: { width, height }, isMobile: width < 1000, hasTouch: width < 1000 });
      const p = await ctx.newPage();
      const at = `${width}x${height}`;
      await p.goto(`${UI}/u/${ids['landscape.png']}`);
      await p.waitForFunction(() => { const i = document.getElementById('displayImg'); return i && i.naturalWidth > 0 && i.style.transform; }, null, { timeout: 10000 });
      const img = await p.evaluate(() => {
        const bar = document.querySelector('.zoom-bar').getBoundingClientRect();
        const tb = document.querySelector('.toolbar').getBoundingClientRect();
        const phone = getComputedStyle(document.querySelector('.toolbar')).position === 'fixed';
        return { page: document.documentElement.scrollHeight, inner: innerHeight, barBottom: bar.bottom, limit: phone ? tb.top : innerHeight };
      });
      if (img.page > img.inner) bad.push(`${at}: the image page is ${img.page} px high`);
      if (img.barBottom > img.limit) bad.push(`${at}: the zoom bar ends at ${img.barBottom}, past ${img.limit}`);
      for (const what of await rowsOf(p, [['.zoom-bar > *', 'the zoom bar'], [width < 640 ? '.toolbar .tool' : '.nothing', 'the toolbar']])) bad.push(`${at}: ${what} takes more than one row`);
      // The details sheet leaves every tool of the toolbar reachable.
      await p.click('#btn-details');
      await p.waitForSelector('#details', { state: 'visible' });
      const covered = await p.evaluate(() => [...document.querySelectorAll('.toolbar .tool')].filter(t => {
        const r = t.getBoundingClientRect();
        const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
        return !hit || !t.contains(hit);
      }).map(t => t.textContent.trim()));
      if (covered.length) bad.push(`${at}: the details cover ${covered.join(', ')}`);
      await p.goto(`${UI}/u/${ids['document.pdf']}`);
      const frame = await (await p.waitForSelector('#preview iframe', { timeout: 10000 })).contentFrame();
      await frame.waitForSelector('body[data-first-page="drawn"]', { timeout: 15000 });
      for (const what of await rowsOf(frame, [['.group[aria-label="Pages"] > *', 'the page group'], ['.group[aria-label="Zoom"] > *', 'the zoom group']])) bad.push(`${at}: ${what} of the PDF bar is split`);
      const pdfRows = await frame.evaluate(() => new Set([...document.querySelectorAll('.bar > *')].map(e => Math.round(e.getBoundingClientRect().bottom))).size);
      if (pdfRows > 2) bad.push(`${at}: the PDF bar takes ${pdfRows} rows`);
      await p.screenshot({ path: path.join(ARTIFACTS, `toolbars-${at}.png`) });
      await ctx.close();
    }
    if (bad.length) throw new Error(bad.join('; '));
  });

  await test('wide tables: the API tables scroll in their box with a cue on a phone, the history uses a wide screen', async () => {
    const bad = [];
    const phone = await browser.newContext({ viewport: { width: 390, height: 844 }, isMobile: true, hasTouch: true });
    const p = await phone.newPage();
    await p.goto(UI + '/api');
    await p.waitForSelector('.table-wrap.overflows', { timeout: 5000 }).catch(() => bad.push('no API table says it overflows'));
    const cue = await p.$$eval('.table-wrap', ws => ws.map(w => w.scrollWidth > w.clientWidth && getComputedStyle(w.nextElementSibling).display !== 'none'));
    if (cue.some(x => !x)) bad.push('cues ' + cue.join());
    await phone.close();
    const wide = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    await wide.addCookies(oneEntry(ids['hello.py']));
    const w = await wide.newPage();
    await w.goto(UI + '/history');
    await settle(w);
    const t = await w.$eval('#history-table', e => ({ width: e.getBoundingClientRect().width, row: e.querySelector('tbody tr').getBoundingClientRect().height }));
    if (t.width < 1100 || t.row > 75) bad.push(`history table ${Math.round(t.width)} px wide, rows ${Math.round(t.row)} px high`);
    await wide.close();
    if (bad.length) throw new Error(bad.join('; '));
  });

  await test('details that tell: limits stated, a Download button without a preview, a way to share from a viewer, text called text, a cut line marked, no skip-link smudge', async () => {
    const bad = [];
    await page.goto(UI + '/');
    await page.waitForFunction(() => /MiB|KiB/.test(document.getElementById('upload-limits').textContent), null, { timeout: 5000 })
      .catch(() => bad.push('limits hint: ' + 'not stated'));
    if (!/\d+ days?/.test(await page.textContent('#upload-limits'))) bad.push('limits hint names no days');
    // Before it has focus, neither the link nor its shadow reaches into the page.
    const inPage = () => page.$eval('.skip-link', e => e.getBoundingClientRect().bottom > 0 || getComputedStyle(e).boxShadow !== 'none');
    if (await inPage()) bad.push('the skip link shows before it has focus');
    await page.keyboard.press('Tab');
    if (!(await page.$eval('.skip-link', e => document.activeElement === e)) || !(await inPage())) bad.push('the focused skip link is not shown');
    await viewer(ids['sample-archive.zip']);
    await page.waitForSelector('#preview[aria-busy="false"]', { timeout: 10000 });
    const dl = await page.$('#preview a.button[href$="/download"]');
    if (!dl || !(await dl.isVisible())) bad.push('no visible Download button for an archive');
    if (!(await page.$('main a[href="/"]:text("Share a file of your own")'))) bad.push('no way from a viewer to share a file of your own');
    const scripts = [];
    const onRequest = r => { if (r.resourceType() === 'script') scripts.push(r.url()); };
    page.on('request', onRequest);
    await viewer(ids['long-text.txt']);
    await page.waitForSelector('.code-lines', { timeout: 10000 });
    page.off('request', onRequest);
    if (scripts.some(u => /highlight/.test(u))) bad.push('the highlighter loads for plain text');
    const modes = await page.$$eval('.code-modes button', bs => bs.map(b => b.textContent));
    if (modes.join() !== 'Text,Raw') bad.push('a text file shows ' + modes.join(' | '));
    const info = await page.textContent('.code-info');
    if (!/the first \d+ lines of/.test(info)) bad.push('label ' + info);
    if (!(await page.$('.code-lines .line:last-child .cut-mark'))) bad.push('the cut last line is not marked');
    if (bad.length) throw new Error(bad.join('; '));
  });

  await test('history on a phone keeps type, size, dates, views, copy and forget', async () => {
    const ctx = await browser.newContext({ viewport: { width: 390, height: 780 }, isMobile: true, hasTouch: true });
    await ctx.addCookies(oneEntry(ids['hello.py']));
    const p = await ctx.newPage();
    await p.goto(UI + '/history');
    await settle(p);
    const cells = await p.$$eval('#history-rows tr td', tds => tds.map(td => [td.getAttribute('data-label'), td.textContent.trim()]));
    const byLabel = Object.fromEntries(cells);
    if (byLabel.Type !== 'text/x-python') throw new Error('type ' + byLabel.Type);
    if (!/bytes/.test(byLabel.Size)) throw new Error('size ' + byLabel.Size);
    if (!/in 30 days|\(in \d+ days\)/.test(byLabel.Expires)) throw new Error('expires ' + byLabel.Expires);
    if (byLabel.Views === undefined || byLabel.Uploaded === '') throw new Error('views or upload date missing');
    const forget = await p.$('#history-rows button[aria-label^="Forget"]');
    if (!(await p.$('#history-rows button[aria-label^="Copy link"]')) || !forget) throw new Error('copy or forget missing');
    await forget.click();
    await p.waitForSelector('#history-empty', { state: 'visible' });
    if (await p.isVisible('#history-clear') || await p.isVisible('#history-list')) throw new Error('empty list still shows its table or its button');
    if (await p.evaluate(() => document.activeElement.id) !== 'history-empty') throw new Error('focus lost when the last file was forgotten');
    await ctx.close();
  });

  await test('code view: highlighted, line links kept over a reload, raw bytes, wrap and copy', async () => {
    const ctx = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    await ctx.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: UI });
    const p = await ctx.newPage();
    const errors = [];
    p.on('pageerror', e => errors.push(e.message));
    const bytes = fs.readFileSync(path.join(SAMPLES, 'hello.py'), 'utf8');
    await p.goto(`${UI}/u/${ids['hello.py']}#L3`);
    await p.waitForSelector('.code-lines .hljs-keyword', { timeout: 10000 });
    const tokens = await p.$$eval('.code-lines [class^="hljs-"]', es => es.map(e => e.className + ':' + e.textContent));
    for (const want of ['hljs-keyword:import', 'hljs-keyword:def', 'hljs-comment:# One greeting per line.']) {
      if (!tokens.includes(want)) throw new Error('no token ' + want + ' among ' + tokens.slice(0, 8).join(' '));
    }
    await p.reload();
    await p.waitForSelector('#L3.selected', { timeout: 10000 });
    if ((await p.$$('.line.selected')).length !== 1) throw new Error('more than line 3 selected');
    if (!(await p.textContent('#L3 .lc')).includes('import sys')) throw new Error('line 3 is not the third line');
    await p.click('#L6 .ln');
    await p.click('#L8 .ln', { modifiers: ['Shift'] });
    const hash = await p.evaluate(() => location.hash);
    const selected = await p.$$eval('.line.selected', ls => ls.map(l => l.id));
    if (hash !== '#L6-L8' || selected.join() !== 'L6,L7,L8') throw new Error(`range ${hash} selects ${selected}`);
    await p.click('.code-view button:text-is("Wrap lines")');
    if (!(await p.$('.code-view.wrap'))) throw new Error('wrap did not switch on');
    await p.click('.code-view button:text-is("Raw")');
    const raw = await p.textContent('pre.raw-view');
    if (!(await p.isVisible('pre.raw-view')) || await p.isVisible('.code-scroll')) throw new Error('raw view not shown alone');
    if (raw !== bytes) throw new Error('raw view differs from the file');
    await p.click('.code-view button:text-is("Copy all")');
    const copied = await p.evaluate(() => navigator.clipboard.readText());
    if (copied !== bytes) throw new Error('copied ' + JSON.stringify(copied.slice(0, 40)));
    await p.screenshot({ path: path.join(ARTIFACTS, 'code-view.png') });
    if (errors.length) throw new Error(errors.join('; '));
    await ctx.close();
  });

  await test('the language comes from the name, then the media type; line fragments read as ranges', async () => {
    await viewer(ids['hello.py']);
    await page.waitForSelector('.code-lines', { timeout: 10000 });
    const got = await page.evaluate(() => [
      ['hello.py', 'text/x-python'], ['tool.PY', 'application/octet-stream'], ['Makefile', 'text/plain'],
      ['CMakeLists.txt', 'text/plain'], ['data', 'application/json'], ['icon.svg', 'image/svg+xml'],
      ['feed', 'application/atom+xml'], ['README', 'text/plain'], ['notes.md', ''], ['x.unknown', 'text/x-c++'],
    ].map(([n, t]) => LV.languageFor(n, t)).concat(
      ['#L10', '#L20-L10', '#L3-5', '#L0', '#L2-L0', '#content', ''].map(h => JSON.stringify(LV.parseLineHash(h)))));
    const want = ['python', 'python', 'makefile', 'cmake', 'json', 'xml', 'xml', 'plaintext', 'markdown', 'cpp',
      '[10,10]', '[10,20]', '[3,5]', 'null', 'null', 'null', 'null'];
    const wrong = want.map((w, i) => w === got[i] ? null : `case ${i + 1}: ${got[i]} instead of ${w}`).filter(Boolean);
    if (wrong.length) throw new Error(wrong.join('; '));
  });

  await test('Markdown renders without running the script or the onerror handler in its source', async () => {
    await viewer(ids['notes.md']);
    await page.waitForSelector('.markdown-body h1', { timeout: 10000 });
    await page.waitForTimeout(500);
    const r = await page.evaluate(() => ({
      script: window.__mdScript, onerror: window.__mdOnerror,
      elements: document.querySelectorAll('.markdown-body script, .markdown-body [onerror]').length,
      table: !!document.querySelector('.markdown-body table'), strong: document.querySelector('.markdown-body strong')?.textContent,
    }));
    if (r.script !== undefined || r.onerror !== undefined || r.elements) throw new Error('markup from the file ran: ' + JSON.stringify(r));
    if (!r.table || r.strong !== 'strong') throw new Error('not rendered: ' + JSON.stringify(r));
    await page.click('.code-view button:text-is("Source")');
    if (!(await page.isVisible('.code-scroll')) || await page.isVisible('.markdown-body')) throw new Error('no switch to the source');
    if (!(await page.textContent('.code-lines')).includes('<script>window.__mdScript = 1</script>')) throw new Error('source not shown as text');
  });

  await test('hostile Markdown stays in its box: no style or site class, task boxes, safe links and images, nothing fetched from our pages, no console error', async () => {
    const ctx = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    const p = await ctx.newPage();
    const consoleErrors = [], ours = [];
    p.on('console', m => { if (m.type() === 'error') consoleErrors.push(m.text()); });
    p.on('pageerror', e => consoleErrors.push(e.message));
    await p.route('https://example.org/**', r => r.fulfill({ status: 200, contentType: 'image/png', body: PNG_1PX }));
    const pageAt = `${UI}/u/${ids['hostile.md']}`;
    p.on('request', r => { const u = r.url(); if (u.startsWith(UI + '/u/') && u !== pageAt && u !== pageAt + '/preview') ours.push(u); });
    await p.goto(pageAt);
    await p.waitForSelector('.markdown-body h1', { timeout: 10000 });
    await p.waitForTimeout(300);
    const r = await p.evaluate(() => {
      const box = document.querySelector('.markdown-body');
      const b = box.getBoundingClientRect();
      const outside = [...box.querySelectorAll('*')].filter(e => {
        const q = e.getBoundingClientRect();
        return q.width && (q.left < b.left || q.top < b.top || q.right > b.right || q.bottom > b.bottom);
      }).map(e => e.tagName + ':' + e.textContent.slice(0, 20));
      const bar = document.querySelector('.toolbar').getBoundingClientRect();
      const onBar = document.elementFromPoint(bar.left + bar.width / 2, bar.top + 20);
      return {
        outside, barCovered: !onBar || !onBar.closest('.toolbar'),
        styled: box.querySelectorAll('[style]').length,
        classes: [...box.querySelectorAll('[class]')].map(e => e.className).filter(c => !/^(language-[\w+-]+( hljs)?|hljs[\w-]*|task)$/.test(c)),
        boxes: [...box.querySelectorAll('input')].map(i => i.type + (i.disabled ? ' disabled' : '') + (i.checked ? ' checked' : '')),
        links: [...box.querySelectorAll('a')].map(a => a.getAttribute('href')),
        scriptLinkText: box.textContent.includes('a script link'),
        images: [...box.querySelectorAll('img')].map(i => [i.getAttribute('src').slice(0, 22), i.alt]),
        ran: [window.__mdLink, window.__mdClick].filter(x => x !== undefined).length,
      };
    });
    const bad = [];
    if (r.outside.length) bad.push('outside the box: ' + r.outside.join(', '));
    if (r.barCovered) bad.push('the toolbar is covered');
    if (r.styled || r.classes.length) bad.push(`style attributes ${r.styled}, classes ${r.classes.join(' ')}`);
    if (r.boxes.join() !== 'checkbox disabled checked,checkbox disabled') bad.push('task boxes ' + r.boxes.join());
    if (r.links.join() !== '/,https://example.org/page,mailto:a@example.org' || !r.scriptLinkText) bad.push('links ' + r.links.join());
    if (JSON.stringify(r.images) !== JSON.stringify([['https://example.org/re', 'remote'], ['data:image/gif;base64,', 'inline']])) bad.push('images ' + JSON.stringify(r.images));
    if (r.ran) bad.push('a handler or script link ran');
    if (ours.length) bad.push('fetched from our pages: ' + ours.join(', '));
    if (consoleErrors.length) bad.push('console: ' + consoleErrors.join('; '));
    await p.screenshot({ path: path.join(ARTIFACTS, 'markdown-hostile.png') });
    await ctx.close();
    if (bad.length) throw new Error(bad.join('; '));
  });

  await test('what does not exist answers 404 and offers no link to share', async () => {
    const cases = [['/no/such/page', 404], ['/u/NoSuchFile0', 404], ['/u/NoSuchFile0/preview', 404], ['/u/demo', 200]];
    const bad = [];
    for (const [at, status] of cases) {
      const r = await fetch(UI + at);
      if (r.status !== status) bad.push(`${at}: ${r.status}`);
      if (status === 404 && !/^text\/html/.test(r.headers.get('content-type'))) bad.push(`${at}: type ${r.headers.get('content-type')}`);
    }
    for (const at of ['/no/such/page', '/u/NoSuchFile0']) {
      const res = await page.goto(UI + at);
      if (res.status() !== 404) bad.push(`${at} in the browser: ${res.status()}`);
      await page.waitForSelector('#nf-title');
      if (await page.$('#btn-copy, #btn-qr, #qr-panel')) bad.push(`${at} offers Copy link or QR code`);
    }
    if (bad.length) throw new Error(bad.join('; '));
  });

  await test('share cards per kind of file and page', async () => {
    const meta = html => {
      const m = {};
      for (const t of html.match(/<meta [^>]*>/g) || []) {
        const k = /(?:property|name)="([^"]+)"/.exec(t), v = /content="([^"]*)"/.exec(t);
        if (k && v) m[k[1]] = v[1].replace(/&amp;/g, '&');
      }
      return m;
    };
    const cases = [
      // page, og:type, twitter:card, an image expected to be the file's own thumbnail
      ['landscape.png', 'website', 'summary_large_image'],
      ['clip.webm', 'video.other', 'player'],
      ['chime.wav', 'music.song', 'player'],
      ['document.pdf', 'website', 'summary'],
      ['hello.py', 'website', 'summary'],
      ['sample-archive.zip', 'website', 'summary'],
    ];
    const bad = [];
    for (const [file, ogType, card] of cases) {
      if (!ids[file]) continue;
      const m = meta(await (await fetch(`${UI}/u/${ids[file]}`)).text());
      const url = m['og:url'] && new URL(m['og:url']);
      if (!url || url.pathname !== '/u/' + ids[file]) bad.push(`${file}: og:url ${m['og:url']}`);
      if (!/^https?:\/\//.test(m['og:image'] || '')) bad.push(`${file}: og:image ${m['og:image']}`);
      if (m['og:type'] !== ogType) bad.push(`${file}: og:type ${m['og:type']}`);
      if (m['twitter:card'] !== card) bad.push(`${file}: twitter:card ${m['twitter:card']}`);
      if (card === 'player' && !(m['twitter:player'] === m['og:url'] && m['twitter:player:width'] && m['twitter:player:height'])) bad.push(`${file}: player ${m['twitter:player']}`);
      for (const kind of ['audio', 'video']) {
        if (m[`og:${kind}:type`] && !m[`og:${kind}`]) bad.push(`${file}: og:${kind}:type without its address`);
      }
    }
    for (const at of ['/', '/t', '/history', '/api', '/u/demo']) {
      const m = meta(await (await fetch(UI + at)).text());
      if (!m['og:url'] || new URL(m['og:url']).pathname !== at) bad.push(`${at}: og:url ${m['og:url']}`);
      if (!/^https?:\/\//.test(m['og:image'] || '')) bad.push(`${at}: og:image ${m['og:image']}`);
      if (!m['twitter:card']) bad.push(`${at}: no twitter:card`);
    }
    for (const at of ['/no/such/page', '/u/NoSuchFile0']) {
      const m = meta(await (await fetch(UI + at)).text());
      if (m['og:url']) bad.push(`${at}: a missing page claims the address ${m['og:url']}`);
      if (!/^https?:\/\//.test(m['og:image'] || '')) bad.push(`${at}: og:image ${m['og:image']}`);
    }
    if (bad.length) throw new Error(bad.join('; '));
  });

  await test('expiry and a QR code of the link on the viewer', async () => {
    await viewer(ids['hello.py']);
    await page.waitForSelector('.viewer-meta time[datetime]', { timeout: 10000 });
    const meta = await page.textContent('.viewer-meta');
    if (!/Expires .*\(in \d+ days\)/.test(meta)) throw new Error('meta line ' + meta);
    await page.click('#btn-qr');
    await page.waitForSelector('#qr-panel svg path', { timeout: 5000 });
    if ((await page.textContent('#qr-panel .qr-caption')) !== page.url()) throw new Error('the code is not of this page');
    await page.keyboard.press('q');
    if (await page.isVisible('#qr-panel')) throw new Error('q did not hide the code');
  });

  await test('an upload in progress can be cancelled and is not remembered', async () => {
    const ctx = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    const p = await ctx.newPage();
    await p.route(API + '/file', () => { /* never answered: the upload stays in progress */ });
    await p.goto(UI + '/');
    await p.setInputFiles('#file-input', path.join(SAMPLES, 'hello.py'));
    await p.waitForSelector('.upload-item button.cancel', { timeout: 5000 });
    await p.click('.upload-item button.cancel');
    await p.waitForSelector('.upload-item.cancelled', { timeout: 2000 });
    if (await p.$('.upload-item.cancelled progress, .upload-item.cancelled button.cancel')) throw new Error('progress or cancel still shown');
    const cookies = await ctx.cookies(UI);
    if (cookies.some(c => c.name === 'lv_uploads' && c.value.includes('hello.py'))) throw new Error('cancelled upload remembered');
    await ctx.close();
  });

  await test('once the back-end has stored an upload, Cancel is gone and the file is remembered', async () => {
    // A proxy in front of the back-end: it takes the whole upload, has the
    // back-end store it, and holds the answer back until released.
    let release, stored;
    const answered = new Promise(r => { release = r; });
    const storedNow = new Promise(r => { stored = r; });
    const origin = new URL(API).origin;
    const proxy = http.createServer(async (req, res) => {
      const chunks = [];
      for await (const c of req) chunks.push(c);
      const headers = {};
      for (const k of ['content-type', 'origin']) if (req.headers[k]) headers[k] = req.headers[k];
      const r = await fetch(origin + req.url, { method: req.method, headers, body: chunks.length ? Buffer.concat(chunks) : undefined });
      const body = Buffer.from(await r.arrayBuffer());
      if (req.method === 'POST') { stored(); await answered; }
      const out = {};
      r.headers.forEach((v, k) => { if (k !== 'content-length' && k !== 'content-encoding') out[k] = v; });
      res.writeHead(r.status, out);
      res.end(body);
    });
    await new Promise(r => proxy.listen(0, '127.0.0.1', r));
    const ctx = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    try {
      const viaProxy = `http://127.0.0.1:${proxy.address().port}${new URL(API).pathname}`;
      await ctx.addInitScript(api => sessionStorage.setItem('lv_api_url', api), viaProxy);
      const p = await ctx.newPage();
      await p.goto(UI + '/');
      await p.setInputFiles('#file-input', path.join(SAMPLES, 'hello.py'));
      await storedNow;
      await p.waitForSelector('.upload-item button.cancel', { state: 'detached', timeout: 5000 });
      const state = await p.textContent('.upload-item .state');
      release();
      await p.waitForSelector('.upload-item.done a', { timeout: 10000 });
      const cookies = await ctx.cookies(UI);
      if (/cancelled/i.test(state)) throw new Error('said ' + state);
      if (!cookies.some(c => c.name === 'lv_uploads' && decodeURIComponent(c.value).includes('hello.py'))) throw new Error('the stored upload is not remembered');
    } finally {
      release();
      await ctx.close();
      proxy.closeAllConnections();
      proxy.close();
    }
  });

  await test('history: 60 uploads with long CJK names, the last remembered, the cap shown and said; forgetting asks and can be undone', async () => {
    const ctx = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    const p = await ctx.newPage();
    const cjk = i => ('文件名称测试上传记录' + i).repeat(6).slice(0, 60);
    await p.goto(UI + '/');
    await p.evaluate(names => names.forEach((n, i) => LV.remember('Old' + i, n)), Array.from({ length: 59 }, (_, i) => cjk(i)));
    await p.setInputFiles('#file-input', { name: cjk(59) + '.txt', mimeType: 'text/plain', buffer: Buffer.from('sixtieth') });
    await p.waitForSelector('.upload-item.done .history-note', { timeout: 10000 });
    const note = await p.textContent('.upload-item.done .history-note');
    const bad = [];
    if (!/newest 50 files/.test(note)) bad.push('note ' + note);
    const cookie = (await ctx.cookies(UI)).find(c => c.name === 'lv_uploads');
    if (!cookie || cookie.name.length + cookie.value.length > 4096) bad.push('cookie ' + (cookie ? cookie.value.length : 'missing'));
    await p.goto(UI + '/history');
    await settle(p);
    const first = await p.textContent('#history-rows tr:first-child td:first-child');
    if (first !== cjk(59) + '.txt') bad.push('first row ' + first);
    if ((await p.$$('#history-rows tr')).length !== 50) bad.push('rows ' + (await p.$$('#history-rows tr')).length);
    if (!/50 files of at most 50/.test(await p.textContent('#history-count'))) bad.push('count ' + await p.textContent('#history-count'));
    await p.click('#history-clear');
    await p.waitForSelector('#history-confirm', { state: 'visible' });
    await p.click('#history-confirm-no');
    if ((await p.$$('#history-rows tr')).length !== 50) bad.push('"Keep them" forgot');
    await p.click('#history-clear');
    await p.click('#history-confirm-yes');
    await p.waitForSelector('#history-empty', { state: 'visible' });
    await p.click('#history-undo-button');
    await p.waitForFunction(() => document.querySelectorAll('#history-rows tr').length === 50, null, { timeout: 5000 });
    await ctx.close();
    if (bad.length) throw new Error(bad.join('; '));
  });

  await test('the uploader chooses the expiry and a description, and deletes the file from the history after a confirmation', async () => {
    const ctx = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    const p = await ctx.newPage();
    await p.goto(UI + '/');
    await p.waitForSelector('[data-upload-options]:not([hidden]) #upload-days option', { state: 'attached', timeout: 5000 });
    await p.selectOption('#upload-days', '7');
    await p.fill('#upload-description', 'Seven days only');
    await p.setInputFiles('#file-input', { name: 'short-lived.txt', mimeType: 'text/plain', buffer: Buffer.from('soon gone') });
    await p.waitForSelector('.upload-item.done a', { timeout: 10000 });
    const href = await p.getAttribute('.upload-item.done a', 'href');
    const id = decodeURIComponent(href.split('/').pop());
    const info = await (await fetch(`${API}/file/${id}/info`)).json();
    const bad = [];
    if (info.days_valid !== 7 || info.description !== 'Seven days only') bad.push('stored ' + JSON.stringify(info));
    await p.goto(UI + '/history');
    await settle(p);
    const row = `#history-rows tr:has(a[href="${href}"])`;
    await p.click(`${row} button:text-is("Delete")`);
    await p.click(`${row} button:text-is("Keep")`);
    if ((await fetch(`${API}/file/${id}/info`)).status !== 200) bad.push('"Keep" deleted the file');
    await p.click(`${row} button:text-is("Delete")`);
    await p.click(`${row} .confirm-delete button:text-is("Delete")`);
    await p.waitForSelector(row, { state: 'detached', timeout: 5000 });
    if ((await fetch(`${API}/file/${id}/info`)).status !== 404) bad.push('the file is still on the server');
    await ctx.close();
    if (bad.length) throw new Error(bad.join('; '));
  });

  await test('a ZIP archive lists its names, sizes and dates, read by range requests alone', async () => {
    const ctx = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    const p = await ctx.newPage();
    const fileUrl = `${API}/file/${ids['sample-archive.zip']}`;
    const asked = [];
    p.on('request', r => { if (r.url().startsWith(fileUrl) && !r.url().endsWith('/thumbnail')) asked.push([r.url(), r.method(), r.headers()['range'] || '']); });
    await p.goto(`${UI}/u/${ids['sample-archive.zip']}`);
    await p.waitForSelector('.zip-table tbody tr', { timeout: 10000 });
    const rows = await p.$$eval('.zip-table tbody tr', trs => trs.map(tr => [...tr.children].map(td => td.textContent)));
    await p.screenshot({ path: path.join(ARTIFACTS, 'zip-listing.png') });
    await ctx.close();
    const bad = [];
    const byName = Object.fromEntries(rows.map(r => [r[0], r]));
    if (!byName['readme.txt'] || byName['readme.txt'][1] !== '18 bytes') bad.push('readme.txt row ' + JSON.stringify(byName['readme.txt']));
    if (!byName['data/numbers.csv'] || !/bytes|KiB/.test(byName['data/numbers.csv'][1])) bad.push('numbers.csv row ' + JSON.stringify(byName['data/numbers.csv']));
    if (rows.some(r => !/\d{4}/.test(r[2]))) bad.push('a row without its date');
    const gets = asked.filter(([, m]) => m === 'GET');
    if (!gets.length || gets.some(([u, , r]) => u !== fileUrl || !/^bytes=\d+-\d+$/.test(r))) bad.push('requests ' + JSON.stringify(asked));
    if (bad.length) throw new Error(bad.join('; '));
  });

  await test('PDF keys work with focus on the page and the page keys with focus in the frame', async () => {
    await viewer(ids['document.pdf']);
    const frame = await (await page.waitForSelector('#preview iframe', { timeout: 10000 })).contentFrame();
    await frame.waitForSelector('body[data-first-page="drawn"]', { timeout: 15000 });
    if (!(await page.getAttribute('#preview iframe', 'title'))) throw new Error('the frame has no title');
    await page.focus('#btn-details');
    await page.keyboard.press('n');
    await frame.waitForFunction(() => document.getElementById('page').value === '2', null, { timeout: 3000 });
    await frame.focus('#pages');
    await page.keyboard.press('i');
    await page.waitForSelector('#details', { state: 'visible', timeout: 2000 });
    if (!(await page.textContent('#details .shortcuts')).includes('PDF')) throw new Error('n and p not in the shortcut list');
  });

  await test('axe finds nothing serious or critical on any page, light and dark, wide and narrow', async () => {
    const found = [];
    for (const [colorScheme, width] of [['light', 1280], ['dark', 1280], ['light', 390], ['dark', 390]]) {
      const ctx = await browser.newContext({ viewport: { width, height: 800 }, colorScheme });
      await ctx.addCookies(oneEntry(ids['hello.py']));
      const p = await ctx.newPage();
      for (const at of allPages.concat(['/u/' + ids['hello.py'] + '#details'])) {
        await p.goto(UI + at.replace('#details', ''));
        await settle(p);
        if (at.endsWith('#details')) { await p.click('#btn-details'); await p.click('#btn-qr'); await p.waitForSelector('#qr-panel svg'); }
        if (at.includes(ids['document.pdf'])) await p.frameLocator('#preview iframe').locator('body[data-first-page="drawn"]').waitFor({ timeout: 15000 });
        const res = await new AxeBuilder({ page: p }).analyze();
        for (const v of res.violations.filter(v => v.impact === 'serious' || v.impact === 'critical')) {
          found.push(`${colorScheme} ${width} px ${at}: ${v.id} (${v.impact}) at ${v.nodes.slice(0, 3).map(n => n.target.join(' ')).join(', ')}`);
        }
      }
      await ctx.close();
    }
    fs.writeFileSync(path.join(ARTIFACTS, 'axe.txt'), found.join('\n') + '\n');
    if (found.length) throw new Error(found.length + ' findings: ' + found.slice(0, 4).join('; '));
  });

  await browser.close();
  console.log(`1..${n}`);
  process.exit(failures ? 1 : 0);
})().catch(e => { console.error(e); process.exit(1); });
