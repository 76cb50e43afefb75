// Where the pickers' popovers stand: kept 12px inside the viewport, 8px from
// their trigger, right-aligned with it.

export interface Rect {
  top: number;
  bottom: number;
  left: number;
  right: number;
}

const MARGIN = 12;
const GAP = 8;

export function popoverWidth(nominal: number, viewportWidth: number): number {
  return Math.min(nominal, Math.max(160, viewportWidth - 24));
}

/** The time popover prefers the room above its trigger, the date popover the room below. */
export function placePopover(
  prefer: 'above' | 'below',
  trigger: Rect,
  viewport: { width: number; height: number },
  width: number,
  height: number,
): { top: number; left: number } {
  const above = trigger.top - MARGIN;
  const below = viewport.height - trigger.bottom - MARGIN;
  let top: number;
  if (prefer === 'above') {
    if (above < height + GAP && below > above) top = Math.min(trigger.bottom + GAP, viewport.height - MARGIN - height);
    else top = Math.max(MARGIN, trigger.top - GAP - height);
  } else if (below < height + GAP && above > below) {
    top = Math.max(MARGIN, trigger.top - GAP - height);
  } else {
    top = Math.min(trigger.bottom + GAP, Math.max(MARGIN, viewport.height - MARGIN - height));
  }
  const left = Math.min(Math.max(MARGIN, trigger.right - width), Math.max(MARGIN, viewport.width - MARGIN - width));
  return { top, left };
}
