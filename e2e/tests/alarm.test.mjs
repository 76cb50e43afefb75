// Alarm sounds in the real window: every built-in clip, and a custom sound,
// is played through the page's own player and heard to its end (the audio
// source's ended event), not only started.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { programOnDesktop } from '../lib/harness.mjs';

let app;
programOnDesktop((run) => ({ app } = run));

// Plays one sound with the main script's player and answers how long its
// source played before it ended.
const playScript = (sound) => `(async () => {
  const player = window.__corvaneAlarm;
  let source = null;
  const start = AudioBufferSourceNode.prototype.start;
  AudioBufferSourceNode.prototype.start = function (...args) {
    source = this;
    return start.apply(this, args);
  };
  try {
    const sound = ${sound};
    const began = performance.now();
    await player.playAlarm(typeof sound === 'function' ? await sound(player) : sound);
    if (!source) return { started: false };
    const ended = await new Promise((resolve) => {
      source.addEventListener('ended', () => resolve(performance.now() - began), { once: true });
      setTimeout(() => resolve(null), 20000);
    });
    return { started: true, length: source.buffer.duration * 1000, ended, state: source.context.state };
  } finally {
    AudioBufferSourceNode.prototype.start = start;
  }
})()`;

describe('alarm sounds', () => {
  test('the player knows six clips, and the page may fetch its own files', async () => {
    const main = await app.page('main');
    const ids = await main.evaluate(`Object.keys(window.__corvaneAlarm.alarmSounds)`);
    assert.deepEqual(ids, ['chime', 'dawn', 'bell', 'dingdong', 'ring', 'ton']);
    const status = await main.evaluate(
      `fetch(window.__corvaneAlarm.alarmSounds.bell).then((r) => r.status, (e) => String(e))`,
    );
    assert.equal(status, 200);
  });

  for (const id of ['chime', 'dawn', 'bell', 'dingdong', 'ring', 'ton']) {
    test(`${id} plays to its end`, async () => {
      const main = await app.page('main');
      const r = await main.evaluate(playScript(JSON.stringify({ soundId: id, volume: 0.05 })));
      assert.equal(r.started, true, `${id} never started`);
      assert.equal(r.state, 'running');
      assert.ok(r.ended !== null, `${id} never ended`);
      assert.ok(r.length > 100, `${id} decoded to ${r.length} ms`);
      assert.ok(r.ended >= r.length - 50, `${id} ended after ${r.ended} ms of ${r.length} ms`);
    });
  }

  test('a custom sound from a data URL loops from its offset and is cut after two seconds', async () => {
    const main = await app.page('main');
    const custom = `async (player) => {
      const bytes = new Uint8Array(await (await fetch(player.alarmSounds.chime)).arrayBuffer());
      let text = '';
      for (const b of bytes) text += String.fromCharCode(b);
      return { soundId: 'custom', volume: 0.05, customDataUrl: 'data:audio/ogg;base64,' + btoa(text), customStartOffset: 0.5 };
    }`;
    const r = await main.evaluate(playScript(custom));
    assert.equal(r.started, true);
    assert.ok(r.ended !== null, 'the custom sound never ended');
    assert.ok(r.ended >= 1950, `cut after ${r.ended} ms`);
  });
});
