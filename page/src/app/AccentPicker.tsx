// The appearance control at the foot of the sidebar. Its words are fixed
// English in every interface language.
import { useRef, useState } from 'react'
import { oklchCss } from '../shared/colour'
import { AccentSlider, accentSliderValue, TintSlider, tintSliderValue } from '../shared/components/AccentSlider'
import { Icon } from '../shared/components/Icon'
import { useSettingsStore } from '../shared/settingsStore'
import { useDismiss } from '../shared/useDismiss'
import {
  accentLightness,
  accentPresets,
  baseTones,
  matchAccentPreset,
  matchBaseTone,
  resolveThemeMode,
} from '../shared/theme'

export const RAINBOW = `conic-gradient(from 90deg, ${[0, 60, 120, 180, 240, 300, 360].map((h) => oklchCss(0.7, 0.15, h)).join(', ')})`

export function AccentPicker() {
  const theme = useSettingsStore((s) => s.theme)
  const s = useSettingsStore.getState()
  const [open, setOpen] = useState(false)
  const row = useRef<HTMLDivElement>(null)

  const resolved = resolveThemeMode(theme.mode)
  const darkish = resolved !== 'light'
  const p = accentLightness(resolved)
  const current = oklchCss(p, theme.accentChroma, theme.accentHue)
  const preset = matchAccentPreset(theme.accentHue, theme.accentChroma)
  const tone = matchBaseTone(theme.baseHue, theme.baseTint)

  useDismiss(open, setOpen, row)

  const R = darkish ? 0.46 : 0.93
  const k = darkish ? 0.09 : 0.05

  return (
    <div className="accent-picker" ref={row}>
      {accentPresets.slice(0, 5).map((pr) => (
        <button
          key={pr.label}
          type="button"
          className={`ap-swatch${preset === pr ? ' on' : ''}`}
          title={pr.label}
          style={{ background: oklchCss(p, pr.chroma, pr.hue) }}
          onClick={() => s.setAccentPreset(pr.hue, pr.chroma)}
        />
      ))}
      <button
        type="button"
        className={`ap-swatch ap-custom${!preset || open ? ' on' : ''}${open ? ' open' : ''}`}
        title="Custom color"
        aria-label="Pick a custom accent color"
        style={{ background: preset ? RAINBOW : current }}
        onClick={() => setOpen((o) => !o)}
      />
      <div className="ap-gap" />
      <button
        type="button"
        className="ap-mode"
        title="Toggle light / dark"
        onClick={() => s.setThemeMode(resolved === 'light' ? 'dark' : 'light')}
      >
        <Icon name={resolved === 'light' ? 'moon' : 'sun'} size={17} />
      </button>

      {open && (
        <div className="ap-pop fade" role="dialog" aria-label="Accent color">
          <div className="ap-head">
            <span className="ap-caption">Accent hue</span>
            <span className="ap-preview" style={{ background: current }} />
          </div>
          <div className="ap-chips">
            {accentPresets.map((pr) => (
              <button
                key={pr.label}
                type="button"
                className={`ap-chip${preset === pr ? ' on' : ''}`}
                onClick={() => s.setAccentPreset(pr.hue, pr.chroma)}
              >
                <span className="ap-chip-dot" style={{ background: oklchCss(p, pr.chroma, pr.hue) }} />
                {pr.label}
              </button>
            ))}
          </div>
          {(['hue', 'intensity'] as const).map((kind) => (
            <label key={kind} className="ap-field">
              <span className="ap-label">
                {kind === 'hue' ? 'Hue ' : 'Intensity '}
                <span className="ap-num">{accentSliderValue(kind, theme.accentHue, theme.accentChroma)}</span>
              </span>
              <AccentSlider kind={kind} hue={theme.accentHue} chroma={theme.accentChroma} lightness={p} />
            </label>
          ))}
          <div className="ap-rule" />
          <div className="ap-head">
            <span className="ap-caption">Base tone</span>
            <span className="ap-preview ap-preview-base" />
          </div>
          <div className="ap-tones">
            {baseTones.map((tn) => (
              <button
                key={tn.label}
                type="button"
                className={`ap-tone${tone === tn ? ' on' : ''}`}
                title={tn.label}
                aria-label={tn.label}
                style={{
                  background: darkish ? oklchCss(0.38, 0.05 * tn.tint, tn.hue) : oklchCss(0.93, 0.018 * tn.tint, tn.hue),
                }}
                onClick={() => s.setBaseTone(tn.hue, tn.tint)}
              >
                <span>{tn.label}</span>
              </button>
            ))}
          </div>
          <label className="ap-field">
            <span className="ap-label">
              Tint <span className="ap-num">{tintSliderValue(theme.baseTint)}</span>
            </span>
            <TintSlider hue={theme.baseHue} tint={theme.baseTint} lightness={R} deepest={k} />
          </label>
        </div>
      )}
    </div>
  )
}
