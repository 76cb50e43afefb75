// A password input with an eye button that shows the typed text and hides it again.
import { useState, type KeyboardEvent } from 'react'
import { Icon } from '../shared/components/Icon'

export interface PasswordFieldProps {
  value: string
  onChange: (value: string) => void
  placeholder?: string
  className?: string
  autoFocus?: boolean
  onKeyDown?: (e: KeyboardEvent<HTMLInputElement>) => void
  label?: string
}

export function PasswordField({ value, onChange, placeholder, className, autoFocus, onKeyDown, label }: PasswordFieldProps) {
  const [shown, setShown] = useState(false)
  // The same English words in every language.
  const toggleText = shown ? 'Hide password' : 'Show password'
  return (
    <div className={`diary-pw ${className ?? ''}`}>
      <input
        type={shown ? 'text' : 'password'}
        value={value}
        onChange={(e) => onChange(e.target.value)}
        placeholder={placeholder}
        autoFocus={autoFocus}
        onKeyDown={onKeyDown}
        aria-label={label}
        autoComplete="off"
        spellCheck={false}
      />
      <button type="button" className="diary-pw-eye" tabIndex={-1} aria-label={toggleText} title={toggleText} onClick={() => setShown((s) => !s)}>
        <Icon name={shown ? 'eyeOff' : 'eye'} size={16} />
      </button>
    </div>
  )
}
