// The accent's hue and intensity sliders and the base tone's tint slider.
// Each place that shows them gives them its own layout and words around them.
import { oklchCss } from '../colour'
import { useSettingsStore } from '../settingsStore'
import { accentChromaStep, baseTintStep, hueGradient, maxAccentChroma, maxBaseTint } from '../theme'

export type AccentSliderKind = 'hue' | 'intensity'

interface AccentSliderProps {
  kind: AccentSliderKind
  hue: number
  chroma: number
  /** The accent's lightness in the current theme, for the intensity track. */
  lightness: number
}

/** The figure shown beside a slider: the hue in degrees, the intensity in percent of its range. */
export function accentSliderValue(kind: AccentSliderKind, hue: number, chroma: number): string {
  return kind === 'hue' ? `${Math.round(hue)}°` : `${Math.round((chroma / maxAccentChroma) * 100)}%`
}

export function AccentSlider({ kind, hue, chroma, lightness }: AccentSliderProps) {
  const s = useSettingsStore.getState()
  if (kind === 'hue') {
    return (
      <input
        type="range"
        className="hue-slider"
        min={0}
        max={360}
        step={1}
        value={hue}
        style={{ background: hueGradient }}
        onChange={(e) => s.setAccentHue(Number(e.target.value))}
      />
    )
  }
  return (
    <input
      type="range"
      className="hue-slider"
      min={0}
      max={maxAccentChroma}
      step={accentChromaStep}
      value={chroma}
      style={{
        background: `linear-gradient(to right, ${oklchCss(lightness, 0, hue)}, ${oklchCss(lightness, maxAccentChroma, hue)})`,
      }}
      onChange={(e) => s.setAccentChroma(Number(e.target.value))}
    />
  )
}

/** The tint in percent of its range. */
export function tintSliderValue(tint: number): string {
  return `${Math.round((tint / maxBaseTint) * 100)}%`
}

interface TintSliderProps {
  hue: number
  tint: number
  /** The track's lightness, and its chroma at the far end, as the place shows the base tone. */
  lightness: number
  deepest: number
}

export function TintSlider({ hue, tint, lightness, deepest }: TintSliderProps) {
  const s = useSettingsStore.getState()
  return (
    <input
      type="range"
      className="hue-slider"
      min={0}
      max={maxBaseTint}
      step={baseTintStep}
      value={tint}
      style={{ background: `linear-gradient(to right, ${oklchCss(lightness, 0, hue)}, ${oklchCss(lightness, deepest, hue)})` }}
      onChange={(e) => s.setBaseTint(Number(e.target.value))}
    />
  )
}
