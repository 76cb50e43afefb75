// Edits one alarm profile: the sound tiles, a custom file with its start
// offset, and the volume.
import { useEffect, useRef, useState, type KeyboardEvent } from 'react'
import { useTranslation } from 'react-i18next'
import { alarmStore, useAlarmStore, type ProfileName, type ProfilePatch } from './alarmStore'
import { isAudioDataUrl } from './customSound'
import { playAlarm } from './playAlarm'
import './alarmEditor.css'

export const MAX_CUSTOM_FILE_BYTES = 3 * 1024 * 1024

export const ALARM_SOUNDS: readonly { id: string; icon: string }[] = [
  { id: 'chime', icon: '🎐' },
  { id: 'dawn', icon: '🌅' },
  { id: 'bell', icon: '🔔' },
  { id: 'dingdong', icon: '🛎️' },
  { id: 'ring', icon: '📳' },
  { id: 'ton', icon: '🎵' },
  { id: 'custom', icon: '📁' },
]

/** The length in seconds of the custom file, once its metadata is known. */
function useClipLength(url: string | undefined): number | null {
  const [length, setLength] = useState<number | null>(null)
  useEffect(() => {
    if (!url) return
    const probe = new Audio()
    probe.preload = 'metadata'
    const onMeta = () => {
      if (Number.isFinite(probe.duration)) setLength(probe.duration)
    }
    probe.addEventListener('loadedmetadata', onMeta, { once: true })
    probe.src = url
    return () => {
      probe.removeEventListener('loadedmetadata', onMeta)
      probe.removeAttribute('src')
      probe.load()
    }
  }, [url])
  return url ? length : null
}

export interface AlarmProfileEditorProps {
  profileName: ProfileName
  title: string
  description?: string
}

export function AlarmProfileEditor({ profileName, title, description }: AlarmProfileEditorProps) {
  const { t } = useTranslation()
  const p = useAlarmStore((s) => s.profiles[profileName])
  const fileInput = useRef<HTMLInputElement>(null)
  const dataUrl = isAudioDataUrl(p.customDataUrl) ? p.customDataUrl : undefined
  const length = useClipLength(dataUrl)
  const setProfile = (patch: ProfilePatch) => alarmStore.getState().setProfile(profileName, patch)

  const openPicker = () => fileInput.current?.click()
  const choose = (id: string) => {
    if (id === 'custom' && !dataUrl) openPicker()
    else void setProfile({ soundId: id })
  }
  const preview = (id: string) => {
    if (id === 'custom' && !dataUrl) {
      openPicker()
      return
    }
    void playAlarm({
      soundId: id,
      volume: p.volume ?? 0.5,
      customDataUrl: dataUrl,
      customStartOffset: p.customStartOffset,
    })
  }
  const onKey = (e: KeyboardEvent, id: string) => {
    if (e.key !== 'Enter' && e.key !== ' ') return
    e.preventDefault()
    choose(id)
  }
  const onFile = (input: HTMLInputElement) => {
    const file = input.files?.[0]
    input.value = ''
    if (!file) return
    if (file.size > MAX_CUSTOM_FILE_BYTES) {
      window.alert(t('pomodoro.alarm_file_too_large'))
      return
    }
    const reader = new FileReader()
    reader.onload = () => {
      if (typeof reader.result === 'string')
        void setProfile({ soundId: 'custom', customDataUrl: reader.result, customName: file.name })
    }
    reader.readAsDataURL(file)
  }

  const volume = p.volume ?? 0.5
  const offset = p.customStartOffset ?? 0
  return (
    <div className="alarm-profile-editor">
      <div className="alarm-profile-head">
        <h3>{title}</h3>
        {description && <p className="setting-description">{description}</p>}
      </div>
      <div className="alarm-grid">
        {ALARM_SOUNDS.map(({ id, icon }) => {
          const custom = id === 'custom'
          const name = custom ? p.customName || t('pomodoro.alarm_custom_choose') : t(`pomodoro.alarm_${id}`)
          const pick = custom && !dataUrl
          return (
            <div
              key={id}
              role="button"
              tabIndex={0}
              data-sound={id}
              className={`alarm-option${p.soundId === id ? ' active' : ''}`}
              onClick={() => choose(id)}
              onKeyDown={(e) => onKey(e, id)}
            >
              <span className="alarm-icon">{icon}</span>
              <span className="alarm-name" title={custom ? p.customName : undefined}>
                {name}
              </span>
              <button
                type="button"
                className="alarm-pick-preview"
                title={pick ? t('pomodoro.alarm_custom_choose') : 'Preview'}
                onClick={(e) => {
                  e.stopPropagation()
                  preview(id)
                }}
              >
                {pick ? '📁' : '▶'}
              </button>
            </div>
          )
        })}
      </div>
      <input
        ref={fileInput}
        type="file"
        accept="audio/*"
        style={{ display: 'none' }}
        onChange={(e) => onFile(e.currentTarget)}
      />
      {p.soundId === 'custom' && dataUrl && (
        <div className="custom-alarm-actions">
          <button type="button" onClick={openPicker}>
            {'🔄 ' + t('pomodoro.alarm_change_file')}
          </button>
          <button
            type="button"
            onClick={() =>
              void setProfile({
                customDataUrl: null,
                customName: null,
                soundId: p.soundId === 'custom' ? 'chime' : p.soundId,
              })
            }
          >
            {'✕ ' + t('pomodoro.alarm_remove')}
          </button>
        </div>
      )}
      {p.soundId === 'custom' && dataUrl && length !== null && length > 2 && (
        <div className="alarm-offset-row">
          <label className="settings-label">
            {`${t('pomodoro.alarm_start_offset')} · ${Math.round(offset)}s / ${Math.round(length)}s`}
          </label>
          <input
            type="range"
            className="alarm-volume-slider"
            min={0}
            max={Math.max(0, Math.floor(length - 2))}
            step={1}
            value={offset}
            onChange={(e) => void setProfile({ customStartOffset: Number(e.target.value) })}
          />
        </div>
      )}
      <div className="alarm-volume-row">
        <label className="settings-label">{`${t('pomodoro.alarm_volume')} · ${Math.round(volume * 100)}%`}</label>
        <input
          type="range"
          className="alarm-volume-slider"
          min={0}
          max={1}
          step={0.05}
          value={volume}
          onChange={(e) => void setProfile({ volume: Number(e.target.value) })}
        />
      </div>
    </div>
  )
}
