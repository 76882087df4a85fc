import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { onSystemAppearanceChanged, systemAppearance } from "./api/shell";
import { AppRoot } from "./app/AppRoot";
import { appSlots } from "./model/slots";
import "./app/registerViews";
import { initTheme } from "./theme/theme";
import { applyScale, currentScale } from "./theme/scale";
import "@fontsource/noto-sans-symbols-2/symbols-400.css";
import "@fontsource/noto-sans-symbols-2/braille-400.css";
import "./styles/tokens.css";
import "./styles/frame.css";

initTheme({ current: systemAppearance, onChange: (handler) => onSystemAppearanceChanged(handler) });
applyScale(currentScale());
document.addEventListener("contextmenu", (event) => event.preventDefault());

// A window whose address names a pane is a pop-out of that pane; every other window is the cockpit.
const query = new URLSearchParams(window.location.search);
const paneId = query.get("pane");
const Popout = appSlots.popout;

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    {paneId !== null && Popout ? (
      <Popout
        paneId={paneId}
        workspaceId={query.get("workspaceId") ?? ""}
        name={query.get("name") ?? ""}
        kind={query.get("kind") ?? ""}
        accent={query.get("accent") ?? "#7fb4f0"}
      />
    ) : paneId !== null ? null : (
      <AppRoot />
    )}
  </StrictMode>,
);
