// Entry of the main page: apply the stored theme before anything is drawn,
// then mount the app root.
import { createRoot } from "react-dom/client";
import "./design-tokens";
import "@fontsource/nanum-myeongjo/400.css";
import "@fontsource/nanum-myeongjo/700.css";
import "@fontsource/gowun-dodum/400.css";
import "@fontsource/gaegu/400.css";
import "@fontsource/gaegu/700.css";
import "./styles/main.css";
import { applyTheme } from "./shared/theme";
import { useSettingsStore } from "./shared/settingsStore";
import { App } from "./app/App";

// The six alarm sounds, resolved against this script's own URL.
export const alarmSounds = {
  chime: new URL("../assets/sounds/chime.ogg", import.meta.url).href,
  dawn: new URL("../assets/sounds/dawn.ogg", import.meta.url).href,
  bell: new URL("../assets/sounds/bell.ogg", import.meta.url).href,
  dingdong: new URL("../assets/sounds/dingdong.ogg", import.meta.url).href,
  ring: new URL("../assets/sounds/ring.ogg", import.meta.url).href,
  ton: new URL("../assets/sounds/ton.ogg", import.meta.url).href,
};

applyTheme(useSettingsStore.getState().theme);
createRoot(document.getElementById("root")!).render(<App />);
