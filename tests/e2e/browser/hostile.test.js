// Browser tests with hostile content: a web UI server of its own on port
// 8081, in a fresh working directory, pointed at a fake back-end in this
// process whose records no real back-end would give (a PDF with script in a
// font, identifiers that are path steps). The fake counts what it is asked.
//   LV_WEB_BIN    the web UI binary (default build/larkvault-web)
//   LV_ARTIFACTS  where screenshots go (default build/e2e-browser)
//   CHROMIUM      the browser (default /usr/bin/chromium)
// Each case prints "ok" or "not ok"; the exit status is 1 when any failed.
'use strict';
const { chromium } = require('playwright-core');
const fs = require('fs');
const http = require('http');
const os = require('os');
const path = require('path');
const { spawn } = require('child_process');
const { scriptFontPdf } = require('./script_font_pdf');

const repo = path.resolve(__dirname, '../../..');
const WEB_BIN = path.resolve(process.env.LV_WEB_BIN || path.join(repo, 'build', 'larkvault-web'));
const ARTIFACTS = path.resolve(process.env.LV_ARTIFACTS || path.join(repo, 'build', 'e2e-browser'));
const CHROMIUM = process.env.CHROMIUM || '/usr/bin/chromium';
const UI = 'http://127.0.0.1:8081';
const POLICY = "script-src 'self'; object-src 'none'; base-uri 'none'";

function record(id, name, mime) {
  return { id, file_name: name, date_upload: 1767139200, date_last_view: 0, days_valid: 30, file_size: 1781,
    views: 0, mime_type: mime, description: '', mime_image: '/res/img/mime/file.png', thumbnail: '' };
}

// Records whose share card must pick a fit image: [id, type, thumbnail,
// type icon, the card's image (after the site's address when a path), its text].
const CARDS = [
  ['cardat', 'application/pdf', '@evil.example/card.png', '/res/img/mime/pdf.png', '/res/img/mime/pdf.png', 'A PDF document'],
  ['cardslashes', 'image/png', '//evil.example/c.png', 'javascript:alert(1)', '/res/img/touch-icon.png', 'An image'],
  ['cardbackslash', 'text/plain', '/\\evil.example/x.png', '/res/img/mime/text.png', '/res/img/mime/text.png', 'A text file'],
  ['cardremote', 'application/zip', 'https://cdn.example/t.png', '', 'https://cdn.example/t.png', 'An archive'],
  ['cardnone', 'application/x-unknown', '', 'http:/evil.example/x.png', '/res/img/touch-icon.png', 'A file'],
];

// The fake back-end: records by the path's identifier, the PDF's bytes, and
// a list of every path asked for.
function startBackend() {
  const asked = [];
  let pdf = null;
  const records = {
    scriptpdf: record('scriptpdf', 'probe.pdf', 'application/pdf'),
    onedot: record('.', 'one dot.txt', 'text/plain'),
    twodots: record('..', 'two dots.txt', 'text/plain'),
  };
  // Share-card images that are not absolute http(s) addresses or paths of the site.
  for (const [id, mime, thumbnail, icon] of CARDS) records[id] = { ...record(id, id + '.bin', mime), thumbnail, mime_image: icon };
  const server = http.createServer((req, res) => {
    asked.push(req.url);
    res.setHeader('Access-Control-Allow-Origin', UI);
    const m = /^\/api\/file\/([^/]+)(\/info)?$/.exec(req.url);
    if (m && m[2] && records[m[1]]) {
      res.setHeader('Content-Type', 'application/json');
      res.end(JSON.stringify(records[m[1]]));
    } else if (m && !m[2] && m[1] === 'scriptpdf') {
      res.setHeader('Content-Type', 'application/pdf');
      res.setHeader('Content-Length', pdf.length);
      res.end(pdf);
    } else {
      res.statusCode = 404;
      res.setHeader('Content-Type', 'application/json');
      res.end('{"success":false,"error":"not_found","message":"no such file"}');
    }
  });
  return new Promise(resolve => server.listen(0, '127.0.0.1', () => {
    const api = `http://127.0.0.1:${server.address().port}/api`;
    pdf = scriptFontPdf(api + '/leak');
    resolve({ server, api, asked });
  }));
}

async function waitForPort(url, ms) {
  const end = Date.now() + ms;
  for (;;) {
    try { await fetch(url); return; } catch (e) {
      if (Date.now() > end) throw new Error('nothing answers at ' + url);
      await new Promise(r => setTimeout(r, 100));
    }
  }
}

(async () => {
  fs.mkdirSync(ARTIFACTS, { recursive: true });
  const backend = await startBackend();
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'lv-hostile-'));
  fs.writeFileSync(path.join(work, 'lvwebconf.toml'),
    `api_url = "${backend.api}"\nstatic_resource_dir = "${path.join(repo, 'res/static')}"\n` +
    `template_dir = "${path.join(repo, 'res/template')}"\ndebug_mode = false\n`);
  const web = spawn(WEB_BIN, [], { cwd: work, stdio: 'ignore' });
  let browser = null;
  try {
    await waitForPort(UI + '/favicon.ico', 15000);
    browser = await chromium.launch({ executablePath: CHROMIUM, args: ['--no-sandbox'] });
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    const page = await context.newPage();
    const problems = [];
    const requests = [];
    page.on('pageerror', e => problems.push('script error: ' + e.message));
    page.on('dialog', d => { problems.push('dialog opened: ' + d.message()); d.dismiss(); });
    page.on('console', m => { if (/Content Security Policy/i.test(m.text())) problems.push('policy: ' + m.text()); });
    page.on('request', r => requests.push(r.url()));

    let failures = 0, n = 0;
    async function test(name, fn) {
      n++;
      problems.length = 0;
      requests.length = 0;
      backend.asked.length = 0;
      try {
        await fn();
        if (problems.length) throw new Error(problems.join('; '));
        console.log(`ok ${n} - ${name}`);
      } catch (e) {
        failures++;
        console.log(`not ok ${n} - ${name}\n  # ${String(e.message).split('\n')[0]}`);
      }
      await page.screenshot({ path: path.join(ARTIFACTS, 'hostile-' + name.replace(/[^a-z0-9]+/gi, '-') + '.png') })
        .catch(() => {});
    }
    // Only this site and the back-end's file addresses may be asked.
    function nothingLeft() {
      const out = requests.filter(u => !u.startsWith(UI + '/') && !u.startsWith(backend.api + '/file/'));
      if (out.length) throw new Error('requests left the site: ' + out.join(', '));
      if (backend.asked.some(u => u.includes('/leak'))) throw new Error('the document\'s script reached the back-end');
    }

    const viewerPage = `${UI}/res/misc/pdf-viewer/web/viewer.html?file=${backend.api}/file/scriptpdf`;
    const pdfCases = [
      { how: 'in the file viewer page', url: `${UI}/u/scriptpdf`, title: 'probe.pdf · Larkvault',
        frame: async () => (await page.waitForSelector('#preview iframe', { timeout: 10000 })).contentFrame() },
      { how: 'in the PDF viewer page itself', url: viewerPage, title: 'PDF viewer · Larkvault',
        frame: async () => page.mainFrame() },
    ];
    for (const c of pdfCases) {
      await test(`script in a PDF font does not run ${c.how}`, async () => {
        await page.goto(c.url);
        const frame = await c.frame();
        await frame.waitForSelector('body[data-first-page="drawn"]', { timeout: 15000 });
        await page.waitForTimeout(500);
        const title = await page.title();
        if (title !== c.title) throw new Error('the title became ' + JSON.stringify(title));
        if (!backend.asked.includes('/api/file/scriptpdf')) throw new Error('the document was not loaded');
        nothingLeft();
      });
    }

    for (const [key, id] of [['onedot', '.'], ['twodots', '..']]) {
      await test(`a record whose identifier is "${id}" costs at most two back-end requests`, async () => {
        await page.goto(`${UI}/u/${key}`);
        await page.waitForSelector('#preview[aria-busy="false"]', { timeout: 10000 });
        await page.waitForTimeout(1500);
        if (backend.asked.length > 2) throw new Error(backend.asked.length + ' requests: ' + backend.asked.slice(0, 5).join(', '));
        const ownScript = requests.filter(u => u.endsWith('/res/script/viewer.js')).length;
        if (ownScript !== 1) throw new Error('the viewer script was loaded ' + ownScript + ' times');
        if (await page.$('#preview header, #preview main, #preview #nf-title')) throw new Error('a whole page landed in the preview');
        const h1 = await page.textContent('h1');
        if (!h1.includes('dots.txt') && !h1.includes('dot.txt')) throw new Error('h1 ' + h1);
        nothingLeft();
      });
    }

    await test('the demonstration reads well without its third-party script', async () => {
      await page.goto(`${UI}/u/demo`);
      // The demonstration text shows in the code view, highlighted by our own scripts.
      await page.waitForFunction(() => {
        const p = document.querySelector('#preview');
        return p && p.getAttribute('aria-busy') === 'false' && p.textContent.trim().length > 0;
      }, null, { timeout: 10000 });
      const text = await page.textContent('#preview');
      if (!/demonstration of the Larkvault file viewer/.test(text)) throw new Error('shows ' + JSON.stringify(text.slice(0, 80)));
      if (await page.$('#preview script')) throw new Error('an unrun script element stayed in the preview');
      nothingLeft();
    });

    await test('share cards take only absolute http(s) addresses or paths of the site, and name the kind of file', async () => {
      const bad = [];
      for (const [id, , , , image, kind] of CARDS) {
        const html = await (await fetch(`${UI}/u/${id}`)).text();
        const meta = k => { const m = new RegExp(`(?:property|name)="${k}" content="([^"]*)"`).exec(html); return m && m[1].replace(/&amp;/g, '&'); };
        const want = image.startsWith('/') ? UI + image : image;
        for (const k of ['og:image', 'twitter:image']) if (meta(k) !== want) bad.push(`${id}: ${k} ${meta(k)}`);
        if (meta('og:description') !== kind + ' shared on Larkvault') bad.push(`${id}: og:description ${meta('og:description')}`);
        if ((html.match(/<meta [^>]*>/g) || []).some(t => t.includes('evil.example'))) bad.push(`${id}: a card names evil.example`);
      }
      if (bad.length) throw new Error(bad.join('; '));
    });

    await test('the PDF viewer page opens only documents of the site or its back-end', async () => {
      for (const file of ['http://evil.example/x.pdf', '//evil.example/x.pdf', 'https%3A%2F%2Fevil.example%2Fx.pdf']) {
        requests.length = 0;
        await page.goto(`${UI}/res/misc/pdf-viewer/web/viewer.html?file=${file}`);
        await page.waitForSelector('#status.error', { timeout: 10000 });
        const open = await page.getAttribute('#open', 'href');
        if (open !== '#') throw new Error(`${file}: "Open the file" leads to ${open}`);
        if (requests.some(u => new URL(u).hostname === 'evil.example')) throw new Error(`${file}: the document was fetched`);
        nothingLeft();
      }
    });

    await test('every page carries the script policy and keeps to it', async () => {
      const pages = ['/', '/t', '/history', '/api', '/no/such/page', '/u/demo', '/u/scriptpdf', '/u/NoSuchFile',
        '/res/misc/pdf-viewer/web/viewer.html?file=' + backend.api + '/file/scriptpdf'];
      for (const p of pages) {
        await page.goto(UI + p);
        await page.waitForLoadState('networkidle');
        const first = await page.$eval('head', h => {
          const m = h.querySelector('meta[http-equiv="Content-Security-Policy"]');
          const firstScript = h.querySelector('script');
          return { policy: m && m.content,
            before: !!m && (!firstScript || !!(m.compareDocumentPosition(firstScript) & Node.DOCUMENT_POSITION_FOLLOWING)) };
        });
        if (first.policy !== POLICY) throw new Error(p + ': policy ' + JSON.stringify(first.policy));
        if (!first.before) throw new Error(p + ': the policy comes after a script');
        if (await page.$('script:not([src])')) throw new Error(p + ': a script written into the page');
      }
    });

    console.log(`1..${n}`);
    process.exitCode = failures ? 1 : 0;
  } finally {
    if (browser) await browser.close();
    web.kill();
    backend.server.closeAllConnections();
    backend.server.close();
    fs.rmSync(work, { recursive: true, force: true });
  }
})().then(() => process.exit(process.exitCode || 0), e => { console.error(e); process.exit(1); });
