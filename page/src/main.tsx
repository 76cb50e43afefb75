import { StrictMode, useEffect, useState } from "react";
import { createRoot } from "react-dom/client";
import { invoke, listen } from "./platform";
import "./design-tokens";
import "@fontsource/nanum-myeongjo/400.css";
import "@fontsource/nanum-myeongjo/700.css";
import "@fontsource/gowun-dodum/400.css";
import "@fontsource/gaegu/400.css";
import "@fontsource/gaegu/700.css";

// Start-up probe of the page path: the page loads from the executable, reaches
// the native commands through the bridge and receives events. The real app
// root replaces this entry.

export const alarmSounds = {
  chime: new URL("../assets/sounds/chime.ogg", import.meta.url).href,
  dawn: new URL("../assets/sounds/dawn.ogg", import.meta.url).href,
  bell: new URL("../assets/sounds/bell.ogg", import.meta.url).href,
  dingdong: new URL("../assets/sounds/dingdong.ogg", import.meta.url).href,
  ring: new URL("../assets/sounds/ring.ogg", import.meta.url).href,
  ton: new URL("../assets/sounds/ton.ogg", import.meta.url).href,
};

type Probe = { modules: string; call: string; event: string };

function errorText(e: unknown): string {
  return typeof e === "string" ? e : e instanceof Error ? e.message : JSON.stringify(e);
}

function Probe() {
  const [probe, setProbe] = useState<Probe>({ modules: "", call: "", event: "" });
  useEffect(() => {
    let unlisten: (() => void) | undefined;
    let gone = false;
    invoke("corvane_list_modules")
      .then((rows) => setProbe((p) => ({ ...p, modules: JSON.stringify(rows) })))
      .catch((e) => setProbe((p) => ({ ...p, modules: "error: " + errorText(e) })));
    invoke("corvane_call", { method: "corvane.probe.ping", params: {} })
      .then((v) => setProbe((p) => ({ ...p, call: JSON.stringify(v) })))
      .catch((e) => setProbe((p) => ({ ...p, call: "error: " + errorText(e) })));
    listen("corvane:pomodoro:session_completed", (event: unknown) =>
      setProbe((p) => ({ ...p, event: JSON.stringify(event) })),
    ).then((off) => {
      if (gone) off();
      else unlisten = off;
    });
    return () => {
      gone = true;
      unlisten?.();
    };
  }, []);
  return (
    <main>
      <h1>CORVANE</h1>
      <pre id="probe-modules">{probe.modules}</pre>
      <pre id="probe-call">{probe.call}</pre>
      <pre id="probe-event">{probe.event}</pre>
    </main>
  );
}

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <Probe />
  </StrictMode>,
);
