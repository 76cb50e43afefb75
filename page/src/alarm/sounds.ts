// The six built-in alarm clips, resolved against this script's own URL so the
// build embeds them beside the scripts.
export const alarmSounds = {
  chime: new URL("../../assets/sounds/chime.ogg", import.meta.url).href,
  dawn: new URL("../../assets/sounds/dawn.ogg", import.meta.url).href,
  bell: new URL("../../assets/sounds/bell.ogg", import.meta.url).href,
  dingdong: new URL("../../assets/sounds/dingdong.ogg", import.meta.url).href,
  ring: new URL("../../assets/sounds/ring.ogg", import.meta.url).href,
  ton: new URL("../../assets/sounds/ton.ogg", import.meta.url).href,
};

export type ClipId = keyof typeof alarmSounds;
