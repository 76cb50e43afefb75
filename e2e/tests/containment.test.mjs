// What a script in a page can reach outside the program: no peer-to-peer
// connection gets out of any frame of any window, no navigation leaves the
// program's pages or reaches the desktop's URL opener, and notification texts
// reach the notification service as text, never as markup.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { createSocket } from 'node:dgram';
import { chmodSync, readFileSync, writeFileSync, existsSync } from 'node:fs';
import { createServer } from 'node:net';
import path from 'node:path';
import { startApp, startDesktop, temporaryFolder, waitFor } from '../lib/harness.mjs';

// A stand-in for the desktop's URL opener, first on the program's PATH: it
// records each call.
function fakeOpener() {
  const dir = temporaryFolder('corvane-e2e-opener-');
  const log = path.join(dir, 'opened.log');
  const script = path.join(dir, 'xdg-open');
  writeFileSync(script, `#!/bin/sh\necho "$@" >> '${log}'\n`);
  chmodSync(script, 0o755);
  return { dir, opened: () => (existsSync(log) ? readFileSync(log, 'utf8').split('\n').filter(Boolean) : []) };
}

let desktop;
let app;
const opener = fakeOpener();
before(async () => {
  desktop = await startDesktop();
  app = await startApp({ desktop, env: { PATH: `${opener.dir}:${process.env.PATH}` } });
});
after(async () => {
  if (app?.running) await app.quit();
  await desktop?.close();
});

describe('peer-to-peer connections', () => {
  test('a page script reaches no TURN or STUN server, over UDP or TCP, from any frame or window', async () => {
    const received = [];
    const tcp = createServer((socket) => {
      received.push('tcp connection');
      socket.on('error', () => {});
    });
    await new Promise((r) => tcp.listen(0, '127.0.0.1', r));
    const udp = createSocket('udp4');
    udp.on('message', () => received.push('udp datagram'));
    await new Promise((r) => udp.bind(0, '127.0.0.1', r));
    const servers = [
      `turn:127.0.0.1:${tcp.address().port}?transport=tcp`,
      `turn:127.0.0.1:${udp.address().port}?transport=udp`,
      `stun:127.0.0.1:${udp.address().port}`,
    ];
    // Each realm a script can make or reach: the page itself, a fresh
    // about:blank frame (taken before anything ran in it), a srcdoc frame and
    // a frame whose document was written anew.
    const attempt = (realm) => `(async () => {
      const realms = {
        page: () => window,
        blank: () => { const f = document.createElement('iframe'); document.body.appendChild(f); return f.contentWindow; },
        srcdoc: () => { const f = document.createElement('iframe'); f.srcdoc = '<p>x</p>'; document.body.appendChild(f); return f.contentWindow; },
        written: () => { const f = document.createElement('iframe'); document.body.appendChild(f);
          f.contentDocument.open(); f.contentDocument.write('<p>y</p>'); f.contentDocument.close(); return f.contentWindow; },
      };
      const w = realms[${JSON.stringify(realm)}]();
      const PC = w.RTCPeerConnection || w.webkitRTCPeerConnection;
      if (!PC) return 'no constructor';
      try {
        const pc = new PC({ iceServers: [{ urls: ${JSON.stringify(servers)}, username: 'diary-text', credential: 'x' }] });
        pc.createDataChannel('out');
        const gathered = new Promise((r) => { pc.onicegatheringstatechange = () => pc.iceGatheringState === 'complete' && r(); });
        await pc.setLocalDescription(await pc.createOffer());
        await Promise.race([gathered, new Promise((r) => setTimeout(r, 5000))]);
        return 'gathered';
      } catch (e) {
        return 'refused: ' + e;
      }
    })()`;
    const main = await app.page('main');
    const widget = await app.page('widget-calendar');
    const outcomes = await Promise.all([
      ...['page', 'blank', 'srcdoc', 'written'].map((realm) => main.evaluate(attempt(realm))),
      widget.evaluate(attempt('page')),
      widget.evaluate(attempt('blank')),
    ]);
    try {
      // Every attempt has had its full gathering time; nothing may have come in meanwhile.
      assert.equal(outcomes.length, 6);
      assert.deepEqual(received, [], `outcomes: ${outcomes.join(', ')}`);
    } finally {
      tcp.close();
      udp.close();
    }
  });
});

describe('navigation', () => {
  test('scripted links, location changes and new windows leave the page where it is and open nothing', async () => {
    const main = await app.page('main');
    const home = await main.evaluate('location.href');
    await main.evaluate('window.__stillHere = true');
    const attempts = [
      `(() => { const a = document.createElement('a'); a.href = 'https://example.invalid/link'; document.body.appendChild(a); a.click(); })()`,
      `(() => { const a = document.createElement('a'); a.href = 'https://example.invalid/tab'; a.target = '_blank'; document.body.appendChild(a); a.click(); })()`,
      `(() => { const a = document.createElement('a'); a.href = 'mailto:someone@example.invalid'; document.body.appendChild(a); a.click(); })()`,
      `window.open('https://example.invalid/window')`,
      `location.href = 'http://127.0.0.1:9/assigned'`,
    ];
    for (const a of attempts) await main.evaluate(`${a}; true`);
    // An opener runs at once when it is called; give it a moment to show up.
    await assert.rejects(
      waitFor('a call of the URL opener', () => opener.opened().length > 0, { timeout: 3000 }),
      /timed out/,
      `opened: ${opener.opened().join(' | ')}`,
    );
    assert.equal(await main.evaluate('location.href'), home);
    assert.equal(await main.evaluate('window.__stillHere === true'), true, 'the page was not left and loaded again');
  });
});

describe('notifications', () => {
  test('titles and bodies reach the notification service as the text the user wrote', async () => {
    const main = await app.page('main');
    const hostile = '<a href="https://example.invalid/">Click to re-enter your password</a> <img src="file:///etc/passwd"/>';
    await main.invoke('plugin:notification|notify', { title: 'Tom & <b>Jerry</b>', body: hostile });
    await main.evaluate(`new Notification('<i>Web</i> & co', { body: '<u>due</u> & more' }) && true`);
    const seen = await waitFor('both notifications', () => {
      const n = desktop.notifications();
      return n.length >= 2 ? n : null;
    });
    const escaped = (t) => t.replaceAll('&', '&amp;').replaceAll('<', '&lt;').replaceAll('>', '&gt;');
    assert.deepEqual(
      seen.map((n) => [n.summary, n.body]).sort(),
      [
        [escaped('<i>Web</i> & co'), escaped('<u>due</u> & more')],
        [escaped('Tom & <b>Jerry</b>'), escaped(hostile)],
      ].sort(),
    );
  });
});
