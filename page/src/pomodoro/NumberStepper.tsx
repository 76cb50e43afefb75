import { clampStep, steppedFieldValue } from './pomodoroModel'

export interface NumberStepperProps {
  value: number
  onChange: (value: number) => void
  min?: number
  max?: number
}

export function NumberStepper({ value, onChange, min = 1, max = 99 }: NumberStepperProps) {
  return (
    <div className="number-stepper">
      <button
        type="button"
        className="stepper-btn"
        aria-label="decrease"
        disabled={value <= min}
        onClick={() => onChange(clampStep(value - 1, min, max))}
      >
        −
      </button>
      <input
        type="number"
        min={min}
        max={max}
        value={value}
        onChange={(e) => onChange(steppedFieldValue(e.target.value, min, max))}
      />
      <button
        type="button"
        className="stepper-btn"
        aria-label="increase"
        disabled={value >= max}
        onClick={() => onChange(clampStep(value + 1, min, max))}
      >
        +
      </button>
    </div>
  )
}
