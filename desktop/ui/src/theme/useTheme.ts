import { useEffect, useState } from "react";
import { effectiveTheme, onThemeChange, type ThemeId } from "./theme";
import { currentScale, onScaleChange, type ScaleId } from "./scale";

// The theme the interface shows now, re-rendering on every change.
export function useEffectiveTheme(): ThemeId {
  const [theme, setTheme] = useState<ThemeId>(effectiveTheme);
  useEffect(() => onThemeChange(setTheme), []);
  return theme;
}

export function useScale(): ScaleId {
  const [scale, setScale] = useState<ScaleId>(currentScale);
  useEffect(() => onScaleChange(setScale), []);
  return scale;
}
