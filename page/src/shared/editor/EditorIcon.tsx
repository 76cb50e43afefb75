// The editor toolbar's drawings: 24-unit boxes in the current colour.
import type { ReactNode } from 'react'

const drawings: Record<string, ReactNode> = {
  ul: (
    <>
      <path d="M9 6.5h11M9 12h11M9 17.5h11" />
      <circle cx="4.5" cy="6.5" r=".9" />
      <circle cx="4.5" cy="12" r=".9" />
      <circle cx="4.5" cy="17.5" r=".9" />
    </>
  ),
  ol: <path d="M10 6.5h10M10 12h10M10 17.5h10M4 5l1.5-1v5M3.8 14.2a1.3 1.3 0 1 1 2.2 1l-2.2 2.3h2.5" />,
  check: (
    <>
      <circle cx="6" cy="12" r="3.2" />
      <path d="M4.7 12l.9.9 1.7-1.8M12 12h8" />
    </>
  ),
  quote: <path d="M5 7v10M9.5 8h10M9.5 12h10M9.5 16h6" />,
  marker: <path d="M14.5 4.5l5 5-8 8H6.5v-5zM4 20.5h9" />,
  alignLeft: <path d="M4 6.5h16M4 10.5h10M4 14.5h16M4 18.5h10" />,
  alignCenter: <path d="M4 6.5h16M7 10.5h10M4 14.5h16M7 18.5h10" />,
  alignRight: <path d="M4 6.5h16M10 10.5h10M4 14.5h16M10 18.5h10" />,
  size: <path d="M4 18.5L9 6l5 12.5M5.8 14h6.4M15 18.5l2.7-7 2.8 7M15.8 16.3h3.8" />,
  caret: <path d="M7 10l5 5 5-5" />,
}

export function EditorIcon({ name, size = 15 }: { name: string; size?: number }) {
  return (
    <svg
      width={size}
      height={size}
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      strokeWidth={1.7}
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
    >
      {drawings[name] ?? null}
    </svg>
  )
}
