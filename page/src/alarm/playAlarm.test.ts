import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { normalizeSoundId, playAlarm } from "./playAlarm";

class FakeAudio {
  static made: FakeAudio[] = [];
  volume = 1;
  loop = false;
  paused = true;
  currentTime = 0;
  duration = 3;
  constructor(public src: string) {
    FakeAudio.made.push(this);
  }
  addEventListener(type: string, fn: () => void) {
    if (type === "loadedmetadata") queueMicrotask(fn);
  }
  play() {
    if (this.src.includes("broken")) return Promise.reject(new Error("no decoder"));
    this.paused = false;
    return Promise.resolve();
  }
  pause() {
    this.paused = true;
  }
}

describe("playAlarm", () => {
  beforeEach(() => {
    FakeAudio.made = [];
    vi.stubGlobal("Audio", FakeAudio);
    vi.useFakeTimers();
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.unstubAllGlobals();
  });

  it("maps unknown ids to the chime and keeps the known ones", () => {
    const cases: Array<[string | undefined, string]> = [
      ["bell", "bell"], ["custom", "custom"], ["classic", "chime"], ["", "chime"], [undefined, "chime"], ["toString", "chime"],
    ];
    for (const [id, want] of cases) expect(normalizeSoundId(id)).toBe(want);
  });

  it("stops the playing alarm before the next and holds the volume to 0..1", async () => {
    await playAlarm({ soundId: "bell", volume: 7 });
    await playAlarm({ soundId: "nope", volume: -1 });
    const [first, second] = FakeAudio.made;
    expect(first.paused).toBe(true);
    expect(first.volume).toBe(1);
    expect(second.src).toContain("chime");
    expect(second.volume).toBe(0);
    expect(second.paused).toBe(false);
  });

  it("loops a custom sound from its offset and cuts it after two seconds", async () => {
    await playAlarm({ soundId: "custom", volume: 0.5, customDataUrl: "data:audio/ogg;base64,AA", customStartOffset: 9 });
    const [audio] = FakeAudio.made;
    expect(audio.loop).toBe(true);
    expect(audio.currentTime).toBeCloseTo(2.9);
    expect(audio.paused).toBe(false);
    vi.advanceTimersByTime(2000);
    expect(audio.paused).toBe(true);
  });

  it("plays nothing for a custom sound without a file, and a failure is only a warning", async () => {
    await playAlarm({ soundId: "custom", volume: 0.5 });
    expect(FakeAudio.made).toHaveLength(0);
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    await expect(playAlarm({ soundId: "custom", volume: 0.5, customDataUrl: "data:broken" })).resolves.toBeUndefined();
    expect(warn).toHaveBeenCalled();
  });
});
