// Browser tests of the site: Debian's chromium, driven by playwright-core,
// against a running web UI server and back-end. Each case prints "ok" or
// "not ok"; the exit status is 1 when any case failed. Screenshots of every
// page are kept in LV_ARTIFACTS.
'use strict';
const { chromium } = require('playwright-core');
const fs = require('fs');
const path = require('path');
const { execFileSync } = require('child_process');

const repo = path.resolve(__dirname, '../../..');
const UI = (process.env.LV_UI_URL || 'http://127.0.0.1:8081').replace(/\/+$/, '');
const API = (process.env.LV_API_URL || 'http://127.0.0.1:8080/api').replace(/\/+$/, '');
const ARTIFACTS = path.resolve(process.env.LV_ARTIFACTS || path.join(repo, 'build', 'e2e-browser'));
const SAMPLES = path.join(ARTIFACTS, 'samples');
const CHROMIUM = process.env.CHROMIUM || '/usr/bin/chromium';

const MIME = { '.png': 'image/png', '.wav': 'audio/wav', '.webm': 'video/webm', '.pdf': 'application/pdf',
  '.txt': 'text/plain', '.zip': 'application/zip' };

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
  if (!fs.existsSync(path.join(SAMPLES, 'landscape.png'))) {
    execFileSync('python3', [path.join(repo, 'tools/samples/make_samples.py'), SAMPLES], { stdio: 'ignore' });
  }
  const ids = {};
  for (const f of fs.readdirSync(SAMPLES)) ids[f] = (await upload(path.join(SAMPLES, f))).id;
  const hostile = '<img src=x onerror="window.__pwned=1">"\'javascript:alert(1)\u202Egnp.wav';
  ids.hostile = (await upload(path.join(SAMPLES, 'chime.wav'), hostile)).id;

  const browser = await chromium.launch({ executablePath: CHROMIUM,
    args: ['--no-sandbox', '--autoplay-policy=no-user-gesture-required', '--mute-audio'] });
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const page = await context.newPage();
  const pageErrors = [];
  page.on('pageerror', e => pageErrors.push(e.message));
  page.on('dialog', d => { pageErrors.push('dialog opened: ' + d.message()); d.dismiss(); });

  let failures = 0, n = 0;
  async function test(name, fn) {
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
    await page.waitForSelector('pre.text-preview', { timeout: 10000 });
    const text = await page.textContent('pre.text-preview');
    if (!text.startsWith('<script>alert("not run")</script> & <b>not bold</b>')) throw new Error('starts with ' + JSON.stringify(text.slice(0, 60)));
    if (Buffer.byteLength(text) > 65536) throw new Error('more than 64 KiB shown');
    if (!(await page.isVisible('.text-notice'))) throw new Error('no notice that the file is longer');
    if (await page.$('.text-preview script, .text-preview b')) throw new Error('markup in the text became elements');
  });
  await test('paste page creates a text file', async () => {
    await page.goto(UI + '/t');
    await page.fill('#paste-name', 'pasted.txt');
    await page.fill('#paste-text', 'pasted & <kept> as text');
    await page.click('#paste-form button[type=submit]');
    await page.waitForSelector('.upload-item.done a', { timeout: 10000 });
    await page.click('.upload-item.done a');
    await page.waitForSelector('pre.text-preview', { timeout: 10000 });
    const text = await page.textContent('pre.text-preview');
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
    await page.waitForSelector('#preview pre', { timeout: 10000 });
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

  await browser.close();
  console.log(`1..${n}`);
  process.exit(failures ? 1 : 0);
})().catch(e => { console.error(e); process.exit(1); });
