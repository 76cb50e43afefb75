import { StrictMode, useEffect, useState } from "react";
import { createRoot } from "react-dom/client";
import "./design-tokens";

// Start-up probe of the widget page: it loads its event interface after the
// first paint. The real widget frame replaces this entry.

function WidgetProbe() {
  const [event, setEvent] = useState("");
  useEffect(() => {
    let off: (() => void) | undefined;
    let gone = false;
    import("./platform").then(({ listen }) =>
      listen("corvane:pomodoro:session_completed", (e: unknown) => setEvent(JSON.stringify(e))).then((u) => {
        if (gone) u();
        else off = u;
      }),
    );
    return () => {
      gone = true;
      off?.();
    };
  }, []);
  return <pre id="probe-event">{event}</pre>;
}

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <WidgetProbe />
  </StrictMode>,
);
