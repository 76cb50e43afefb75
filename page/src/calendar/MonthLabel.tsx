// Stand-in for the shared month picker while it is not there: shows the label.
import type { ReactNode } from 'react';

export interface MonthPickerProps {
  year: number;
  month: number;
  onChange: (v: { year: number; month: number }) => void;
  label: ReactNode;
  className?: string;
}

export function MonthPicker({ label, className }: MonthPickerProps) {
  return <span className={`monthpicker${className ? ` ${className}` : ''}`}>{label}</span>;
}
