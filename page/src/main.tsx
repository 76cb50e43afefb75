// Entry of the main page: apply the stored theme before anything is drawn,
// then mount the app root.
import { createRoot } from "react-dom/client";
import "./design-tokens";
import "./styles/main.css";
import { applyTheme } from "./shared/theme";
import { useSettingsStore } from "./shared/settingsStore";
import { App } from "./app/App";
import { takeRendererEndedMarker } from "./app/rendererEnded";
import { loadDashboardAfterFirstPaint } from "./app/dashboardPart";
import { alarmSounds } from "./alarm/sounds";
import { playAlarm, stopAlarm } from "./alarm/playAlarm";

export { alarmSounds } from "./alarm/sounds";
export { playAlarm, stopAlarm } from "./alarm/playAlarm";

declare global {
  interface Window {
    __corvaneAlarm?: { alarmSounds: typeof alarmSounds; playAlarm: typeof playAlarm; stopAlarm: typeof stopAlarm };
  }
}
// The page is one bundle, so the sound player is also reachable from the
// developer tools, to hear each clip in this very engine.
window.__corvaneAlarm = { alarmSounds, playAlarm, stopAlarm };

applyTheme(useSettingsStore.getState().theme);
createRoot(document.getElementById("root")!).render(<App afterRendererEnded={takeRendererEndedMarker()} />);
loadDashboardAfterFirstPaint();
