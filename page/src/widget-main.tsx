// Entry of the widget page, shared by the three widget windows.
import { createRoot } from "react-dom/client";
import "./design-tokens";
import { switchLanguage } from "./shared/i18n";
import { rehydrateSettings, SETTINGS_KEY, useSettingsStore } from "./shared/settingsStore";
import { applyTheme } from "./shared/theme";
import { taskStore } from "./tasks/taskStore";
import { WidgetApp, widgetIdOfThisWindow } from "./widgets/WidgetApp";

// Lets the shared style sheet tell the widget page's document from the main one.
document.documentElement.dataset.page = "widget";

function followSettings(): void {
  const s = useSettingsStore.getState();
  applyTheme(s.theme);
  switchLanguage(s.language);
}

followSettings();
window.addEventListener("storage", (e) => {
  if (e.key !== SETTINGS_KEY) return;
  void Promise.resolve(rehydrateSettings()).then(followSettings);
});

const id = widgetIdOfThisWindow();
void taskStore.getState()._hydrate();
createRoot(document.getElementById("root")!).render(<WidgetApp id={id} />);

// The event interface loads after the first paint.
import("./platform")
  .then(({ listen }) => listen("corvane-backup-restored", () => location.reload()))
  .catch((e) => console.error("[widget] backup-restored listener failed:", e));
