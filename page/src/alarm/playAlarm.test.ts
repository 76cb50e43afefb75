import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

type Listener = () => void;

class FakeSource {
  buffer: { duration: number } | null = null;
  loop = false;
  started: { when: number; offset: number } | null = null;
  stopWhen: number | null = null;
  stoppedNow = false;
  private ended: Listener[] = [];
  connect() {}
  disconnect() {}
  start(when = 0, offset = 0) {
    this.started = { when, offset };
  }
  stop(when?: number) {
    if (when === undefined) {
      this.stoppedNow = true;
      this.ended.forEach((fn) => fn());
    } else {
      this.stopWhen = when;
    }
  }
  addEventListener(type: string, fn: Listener) {
    if (type === "ended") this.ended.push(fn);
  }
}

class FakeContext {
  static made: FakeContext[] = [];
  state = "running";
  currentTime = 5;
  destination = {};
  sources: FakeSource[] = [];
  gains: Array<{ gain: { value: number } }> = [];
  decoded: Uint8Array[] = [];
  // Set by a test to hold decoding until it says so.
  hold: Promise<void> | null = null;
  constructor() {
    FakeContext.made.push(this);
  }
  createBufferSource() {
    const s = new FakeSource();
    this.sources.push(s);
    return s;
  }
  createGain() {
    const g = { gain: { value: 1 }, connect() {}, disconnect() {} };
    this.gains.push(g);
    return g;
  }
  async decodeAudioData(bytes: ArrayBuffer) {
    this.decoded.push(new Uint8Array(bytes));
    if (this.hold) await this.hold;
    return { duration: 3 };
  }
  resume() {
    return Promise.resolve();
  }
}

const fetched: string[] = [];
function fakeFetch(url: string) {
  fetched.push(url);
  if (url.includes("broken")) return Promise.reject(new TypeError("Failed to fetch"));
  return Promise.resolve({ ok: true, status: 200, arrayBuffer: () => Promise.resolve(new Uint8Array([1, 2]).buffer) });
}

async function load() {
  vi.resetModules();
  return import("./playAlarm");
}
const ctx = () => FakeContext.made[0];

describe("playAlarm", () => {
  beforeEach(() => {
    FakeContext.made = [];
    fetched.length = 0;
    vi.stubGlobal("AudioContext", FakeContext);
    vi.stubGlobal("fetch", vi.fn(fakeFetch));
  });
  afterEach(() => {
    vi.unstubAllGlobals();
    vi.restoreAllMocks();
  });

  it("maps unknown ids to the chime and keeps the known ones", async () => {
    const { normalizeSoundId } = await load();
    const cases: Array<[string | undefined, string]> = [
      ["bell", "bell"], ["custom", "custom"], ["classic", "chime"], ["", "chime"], [undefined, "chime"], ["toString", "chime"],
    ];
    for (const [id, want] of cases) expect(normalizeSoundId(id)).toBe(want);
  });

  it("stops the playing alarm before the next, plays the volume as gain and decodes each clip once", async () => {
    const { playAlarm } = await load();
    await playAlarm({ soundId: "bell", volume: 7 });
    await playAlarm({ soundId: "nope", volume: -1 });
    await playAlarm({ soundId: "bell", volume: 0.25 });
    const [bell, chime, again] = ctx().sources;
    expect(bell.stoppedNow).toBe(true);
    expect(chime.stoppedNow).toBe(true);
    expect(again.stoppedNow).toBe(false);
    expect(ctx().gains.map((g) => g.gain.value)).toEqual([1, 0, 0.25]);
    expect(fetched.map((u) => u.match(/(\w+)\.ogg/)?.[1])).toEqual(["bell", "chime"]);
    // A built-in clip plays once, from its start, to its end.
    expect(again.loop).toBe(false);
    expect(again.started).toEqual({ when: 0, offset: 0 });
    expect(again.stopWhen).toBeNull();
  });

  it("loops a custom sound from its offset, read from its data URL, and cuts it two seconds later", async () => {
    const { playAlarm } = await load();
    const cases: Array<[number | undefined, number]> = [[9, 2.9], [1.5, 1.5], [-4, 0], [undefined, 0]];
    for (const [offset, want] of cases) {
      await playAlarm({ soundId: "custom", volume: 0.5, customDataUrl: "data:audio/ogg;base64,T2dnUw==", customStartOffset: offset });
      const source = ctx().sources.at(-1)!;
      expect(source.loop).toBe(true);
      expect(source.started!.offset).toBeCloseTo(want);
      expect(source.stopWhen).toBeCloseTo(ctx().currentTime + 2);
    }
    expect(fetched).toEqual([]);
    expect(Array.from(ctx().decoded[0])).toEqual([0x4f, 0x67, 0x67, 0x53]);
    // The same custom sound is decoded only once.
    expect(ctx().decoded).toHaveLength(1);
  });

  it("plays nothing when a newer play or a stop came while the clip was still loading", async () => {
    const { playAlarm, stopAlarm } = await load();
    await playAlarm({ soundId: "ring", volume: 0.5 }); // makes the context
    let release!: () => void;
    ctx().hold = new Promise((r) => (release = r));
    const older = playAlarm({ soundId: "bell", volume: 0.5 });
    const newer = playAlarm({ soundId: "dawn", volume: 0.5 });
    release();
    await Promise.all([older, newer]);
    expect(ctx().sources.map((s) => s.started !== null)).toEqual([true, true]);
    expect(ctx().sources[0].stoppedNow).toBe(true);

    ctx().hold = new Promise((r) => (release = r));
    const stopped = playAlarm({ soundId: "dingdong", volume: 0.5 });
    stopAlarm();
    release();
    await stopped;
    expect(ctx().sources).toHaveLength(2);
    expect(ctx().sources[1].stoppedNow).toBe(true);
  });

  it("plays nothing for a custom sound without a file; a failure is only a warning and is tried again", async () => {
    const { playAlarm } = await load();
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    await playAlarm({ soundId: "custom", volume: 0.5 });
    expect(FakeContext.made).toHaveLength(0);
    // Anything but a data:audio URL counts as no custom sound: nothing is fetched or decoded.
    for (const customDataUrl of ["not a data url", "https://example.com/a.ogg", "file:///tmp/a.ogg", "data:text/plain;base64,AA"]) {
      await expect(playAlarm({ soundId: "custom", volume: 0.5, customDataUrl })).resolves.toBeUndefined();
    }
    expect(FakeContext.made).toHaveLength(0);
    expect(fetched).toEqual([]);
    expect(warn).not.toHaveBeenCalled();

    vi.stubGlobal("fetch", vi.fn((url: string) => fakeFetch(`${url}#broken`)));
    await playAlarm({ soundId: "bell", volume: 0.5 });
    expect(warn).toHaveBeenCalledTimes(1);
    vi.stubGlobal("fetch", vi.fn(fakeFetch));
    await playAlarm({ soundId: "bell", volume: 0.5 });
    expect(ctx().sources).toHaveLength(1);
  });
});
