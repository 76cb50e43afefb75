// The calendar views use the shared month picker.
export { MonthPicker, type MonthPickerProps } from '../shared/components/MonthPicker';
