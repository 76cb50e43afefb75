// Problem reports in the real window. The program as built by default names
// no report endpoint: its page may connect to nothing but its own files, the
// dialog tries no network and says so, and the report lands in a file. A
// second build of the same program, whose page is built for a loopback
// endpoint, sends to a local HTTPS server whose test certificate is trusted
// only in the test's own home; the server gets the exact request body, and a
// server error or a closed port ends in the saved file.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { once } from 'node:events';
import { appendFileSync, existsSync, mkdirSync, readFileSync, readdirSync, statSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:https';
import path from 'node:path';
import { click, desktopForFile, firstStart, makeHome, programPath, q, repoRoot, sleep, startApp, waitFor, waitSel } from '../lib/harness.mjs';

const buildDir = path.dirname(path.dirname(path.dirname(programPath)));
const reportProgram = process.env.CORVANE_REPORT_E2E_BIN ?? path.join(buildDir, 'src', 'lib', 'corvane-report-e2e');
const settingsFile = path.join(buildDir, 'context', 'page-build-settings-e2e-report.txt');

const MESSAGE = 'The list froze after a restore';

let desktop;
desktopForFile((made) => (desktop = made));

// The policy the main page runs under, and what the engine does with a
// connection to each address: "refused" when the policy stops it.
async function connections(main, urls) {
  return main.evaluate(`(async () => {
    const policy = document.querySelector('meta[http-equiv="Content-Security-Policy"]').content;
    const connect = policy.split(';').map((d) => d.trim()).find((d) => d.startsWith('connect-src'));
    const blocked = [];
    const listen = (e) => blocked.push(e.blockedURI);
    document.addEventListener('securitypolicyviolation', listen);
    const results = {};
    for (const url of ${JSON.stringify(urls)}) {
      const before = blocked.length;
      try {
        await fetch(url, { method: 'POST', body: '{}', headers: { 'content-type': 'application/json' } });
        results[url] = 'answered';
      } catch (e) {
        await new Promise((r) => setTimeout(r, 50));
        results[url] = blocked.length > before ? 'refused' : 'failed';
      }
    }
    document.removeEventListener('securitypolicyviolation', listen);
    return { connect, results };
  })()`);
}

async function openReport(main) {
  await click(main, '.sidebar [data-view=settings]');
  await waitSel(main, '.support-open-btn');
  await click(main, '.support-open-btn');
  await waitSel(main, '#bug-report-message');
}

// Types the message unless the form still holds it, and waits until the
// preview shows the report built from it; answers the text that would be sent.
async function builtReport(main, { category = 'bug' } = {}) {
  if (!(await main.evaluate(`document.querySelector('#bug-report-message').value`))) {
    await main.evaluate(`(document.querySelector('#bug-report-message').focus(), true)`);
    await main.client.Input.insertText({ text: MESSAGE });
  }
  return waitFor('the built report', async () => {
    const r = await main.evaluate(`(() => {
      const send = document.querySelector('.bug-report-send');
      return { text: document.querySelector('.bug-report-preview pre')?.textContent ?? '', ready: !!send && !send.disabled };
    })()`);
    return r.ready && r.text.startsWith(`CORVANE ${category} report\n`) && r.text.includes(MESSAGE) ? r.text : null;
  });
}

const resultView = (main) =>
  waitFor('the result of the send', () =>
    main.evaluate(`(() => {
      const box = document.querySelector('.bug-report-result');
      if (!box) return null;
      return {
        title: box.querySelector('.bug-report-result-title')?.textContent ?? '',
        detail: box.querySelector('.bug-report-result-detail')?.textContent ?? null,
        path: box.querySelector('.bug-report-path')?.textContent ?? null,
        buttons: Array.from(box.querySelectorAll('button')).map((b) => b.textContent),
      };
    })()`),
  );

const NOT_SENT_TITLE = {
  en: 'This build of CORVANE does not send reports, so the report was saved to a file.',
  ko: '이 CORVANE 빌드는 신고를 보내지 않아서 파일로 저장했습니다.',
};

const idOf = (text) => text.split('\n').find((l) => l.startsWith('id: ')).slice(4);

describe('a build without a report endpoint', () => {
  let app;
  let main;
  let home;
  before(async () => {
    home = makeHome('report');
    app = await startApp({ desktop, home });
    main = await app.page('main');
    await firstStart(main);
  });
  after(async () => {
    if (app?.running) await app.quit();
  });

  test('the page connects to nothing outside, and Send saves the file saying this build sends no reports', async () => {
    const c = await connections(main, ['https://127.0.0.1:47613/v1/report', 'https://reports.example.com/v1/report']);
    assert.equal(c.connect, "connect-src 'self'");
    assert.deepEqual(Object.values(c.results), ['refused', 'refused']);

    // The user's own folders are masked in the log tail, wherever they are.
    const logs = readdirSync(home.logDir).filter((f) => f.endsWith('.log'));
    const newest = logs.sort((a, b) => statSync(path.join(home.logDir, a)).mtimeMs - statSync(path.join(home.logDir, b)).mtimeMs).at(-1);
    appendFileSync(path.join(home.logDir, newest), `[corvane_lib] opened ${home.dbDir}/corvane.db and ${home.root}/notes\n`);

    await openReport(main);
    const text = await builtReport(main);
    const line = text.split('\n').find((l) => l.includes('corvane.db and'));
    assert.equal(line, '[corvane_lib] opened <home>/com.corvane.app/QIV/CORVANE/corvane.db and <home>/notes');
    assert.equal(text.includes(home.root), false);
    assert.equal(
      await main.evaluate(`document.querySelector('.bug-report-unsent')?.textContent`),
      'This build of CORVANE does not send reports: Send saves the report as a file on this computer.',
    );

    await click(main, '.bug-report-send');
    const shown = await resultView(main);
    const file = path.join(home.logDir, 'reports', `corvane-report-${idOf(text)}.txt`);
    assert.deepEqual(shown, {
      title: NOT_SENT_TITLE.en,
      detail: null,
      path: file,
      buttons: ['Copy path', 'Copy email address'],
    });
    assert.equal(readFileSync(file, 'utf8'), text);
    await click(main, '.bug-report-modal .modal-close');
  });

  test('with the preview open at 760 x 560, Send is in view without scrolling the dialog, in English and Korean', async () => {
    const sizes = [
      [1000, 700],
      [760, 560],
    ];
    for (const language of ['en', 'ko']) {
      await click(main, '.sidebar [data-view=settings]');
      const pick = `.settings-section .button-group button[data-value=${language}]`;
      await waitSel(main, pick);
      await click(main, pick);
      await waitFor(`the page in ${language}`, () => main.evaluate(`document.documentElement.lang === ${q(language)}`));
      for (const [width, height] of sizes) {
        await main.invoke('plugin:window|set_size', { label: 'main', width, height });
        await waitFor(`the window at ${width} x ${height}`, async () => (await main.evaluate('window.innerHeight')) <= height);
        await openReport(main);
        await builtReport(main);
        const r = await main.evaluate(`(async () => {
          const dialog = document.querySelector('.bug-report-modal');
          dialog.querySelector('.bug-report-preview').open = true;
          await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
          const body = dialog.querySelector('.bug-report-body');
          const send = dialog.querySelector('.bug-report-send').getBoundingClientRect();
          const hit = document.elementFromPoint(send.left + send.width / 2, send.top + send.height / 2);
          return {
            send: { top: send.top, bottom: send.bottom, left: send.left, right: send.right },
            viewport: { width: innerWidth, height: innerHeight },
            sendOnTop: !!hit?.closest('.bug-report-send'),
            bodyScrollTop: body.scrollTop,
            dialogScrolls: body.scrollHeight > body.clientHeight + 1,
          };
        })()`);
        await main.screenshot(`report-preview-${language}-${width}x${height}`);
        const where = `${language} ${width} x ${height}`;
        assert.equal(r.bodyScrollTop, 0, where);
        assert.ok(r.send.top >= 0 && r.send.bottom <= r.viewport.height, `Send within the window's height (${where}): ${JSON.stringify(r)}`);
        assert.ok(r.send.left >= 0 && r.send.right <= r.viewport.width, `Send within the window's width (${where})`);
        assert.equal(r.sendOnTop, true, `nothing covers Send (${where})`);
        if (height === 560) assert.equal(r.dialogScrolls, false, `only the preview scrolls (${where})`);
        // The saved report, said in the page's language.
        await click(main, '.bug-report-send');
        assert.equal((await resultView(main)).title, NOT_SENT_TITLE[language], where);
        await main.screenshot(`report-saved-${language}-${width}x${height}`);
        await click(main, '.bug-report-modal .modal-close');
      }
    }
  });
});

// A CA and a server certificate for 127.0.0.1, made for this run, and an NSS
// database in the test's home that trusts the CA: the engine trusts it there
// and nowhere else.
function trustedCertificate(home) {
  const dir = path.join(home.root, 'tls');
  mkdirSync(dir, { recursive: true });
  const at = (f) => path.join(dir, f);
  const openssl = (...args) => execFileSync('openssl', args, { stdio: ['ignore', 'ignore', 'pipe'] });
  openssl('req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes', '-days', '2',
    '-subj', '/CN=CORVANE test CA', '-keyout', at('ca.key'), '-out', at('ca.pem'),
    '-addext', 'basicConstraints=critical,CA:TRUE', '-addext', 'keyUsage=critical,keyCertSign,cRLSign');
  openssl('req', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes',
    '-subj', '/CN=127.0.0.1', '-keyout', at('server.key'), '-out', at('server.csr'));
  writeFileSync(at('server.ext'),
    'subjectAltName=IP:127.0.0.1,DNS:localhost\nextendedKeyUsage=serverAuth\nbasicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature\n');
  openssl('x509', '-req', '-in', at('server.csr'), '-CA', at('ca.pem'), '-CAkey', at('ca.key'), '-CAcreateserial',
    '-days', '2', '-extfile', at('server.ext'), '-out', at('server.pem'));
  const nssdb = path.join(home.root, '.pki', 'nssdb');
  mkdirSync(nssdb, { recursive: true });
  execFileSync('certutil', ['-N', '-d', `sql:${nssdb}`, '--empty-password']);
  execFileSync('certutil', ['-A', '-d', `sql:${nssdb}`, '-n', 'CORVANE test CA', '-t', 'C,,', '-i', at('ca.pem')]);
  return { key: readFileSync(at('server.key')), cert: readFileSync(at('server.pem')) };
}

// The report service: answers the page's CORS preflight, records each POST
// and answers it with the status of the moment.
function reportServer(tls) {
  const seen = [];
  const state = { status: 204, body: '' };
  const server = createServer(tls, (req, res) => {
    const origin = req.headers.origin ?? '';
    const cors = { 'access-control-allow-origin': origin, vary: 'origin' };
    if (req.method === 'OPTIONS') {
      res.writeHead(204, { ...cors, 'access-control-allow-methods': 'POST', 'access-control-allow-headers': 'content-type' });
      res.end();
      return;
    }
    let body = '';
    req.setEncoding('utf8');
    req.on('data', (d) => (body += d));
    req.on('end', () => {
      seen.push({ method: req.method, url: req.url, type: req.headers['content-type'], origin, body });
      res.writeHead(state.status, { ...cors, 'content-type': 'text/plain' });
      res.end(state.body);
    });
  });
  return { server, seen, state };
}

describe('a build with a report endpoint', () => {
  let app;
  let main;
  let home;
  let service;
  let origin;
  before(async () => {
    assert.ok(
      existsSync(reportProgram) && statSync(reportProgram).mtimeMs >= statSync(programPath).mtimeMs,
      `build the report test program first: cmake --build ${path.relative(repoRoot, buildDir)} --target corvane_report_e2e`,
    );
    const endpoint = readFileSync(settingsFile, 'utf8').match(/^endpoint=(.*)$/m)[1];
    const url = new URL(endpoint);
    origin = url.origin;
    home = makeHome('report-send');
    service = reportServer(trustedCertificate(home));
    service.server.listen(Number(url.port), url.hostname);
    await once(service.server, 'listening');
    app = await startApp({ desktop, home, program: reportProgram });
    main = await app.page('main');
    await firstStart(main);
  });
  after(async () => {
    if (app?.running) await app.quit();
    service?.server.closeAllConnections();
    service?.server.close();
  });

  test('the page may connect to the endpoint origin and nowhere else', async () => {
    const other = new URL(origin);
    other.port = String(Number(other.port) + 1);
    const c = await connections(main, [`${origin}/v1/report`, `${other.origin}/v1/report`, `http://${new URL(origin).host}/v1/report`, 'https://reports.example.com/v1/report']);
    assert.equal(c.connect, `connect-src 'self' ${origin}`);
    assert.deepEqual(Object.values(c.results), ['answered', 'refused', 'refused', 'refused']);
    service.seen.length = 0;
  });

  test('Send posts the exact report body; a server error and a closed port save the file', async () => {
    await openReport(main);
    await click(main, '.bug-report-chip[data-category=idea]');
    const text = await builtReport(main, { category: 'idea' });
    await click(main, '.bug-report-send');
    const sent = await resultView(main);
    const id = idOf(text);
    assert.equal(sent.title, 'Sent.');
    assert.equal(sent.detail, `Reference ${id} — quote it if you follow up by mail.`);
    assert.equal(service.seen.length, 1);
    assert.deepEqual(service.seen[0], {
      method: 'POST',
      url: '/v1/report',
      type: 'application/json',
      origin: 'corvane://app',
      body: JSON.stringify({ id, category: 'idea', message: MESSAGE, text, appVersion: '0.9.0' }),
    });
    assert.equal(existsSync(path.join(home.logDir, 'reports')), false, 'a sent report is not saved');

    // The service fails: the same report, under a new id, goes to the file.
    service.state.status = 500;
    service.state.body = 'overloaded';
    await click(main, '.bug-report-modal .modal-close');
    await click(main, '.support-open-btn');
    const again = await waitFor('a new build of the report', async () => {
      const t = await builtReport(main, { category: 'idea' });
      return idOf(t) !== id ? t : null;
    });
    await click(main, '.bug-report-send');
    const file = path.join(home.logDir, 'reports', `corvane-report-${idOf(again)}.txt`);
    const saved = await resultView(main);
    assert.deepEqual(saved, {
      title: 'Sending failed, so the report was saved to a file.',
      detail: 'Could not reach the network (overloaded).',
      path: file,
      buttons: ['Copy path', 'Copy email address', 'Try again'],
    });
    assert.equal(service.seen.length, 2);
    assert.equal(JSON.parse(service.seen[1].body).text, again);
    assert.equal(readFileSync(file, 'utf8'), again);

    // Nothing answers any more: Try again saves the same file once more.
    service.server.close();
    service.server.closeAllConnections();
    writeFileSync(file, '');
    await main.evaluate(`(Array.from(document.querySelectorAll('.bug-report-result button')).at(-1).click(), true)`);
    await waitFor('the file saved again', () => readFileSync(file, 'utf8') === again);
    await sleep(100);
    const retried = await resultView(main);
    assert.equal(retried.path, file);
    assert.match(retried.detail, /^Could not reach the network \(.+\)\.$/);
    assert.equal(service.seen.length, 2);
  });
});
