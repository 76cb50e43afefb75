// Open state and placement of a picker's popover: placed when it opens and
// again on every resize and every scroll anywhere; invisible until placed.

import { useCallback, useEffect, useLayoutEffect, useRef, useState, type CSSProperties, type RefObject } from 'react';
import { placePopover, popoverWidth } from './popoverPlacement';

export function usePopover(prefer: 'above' | 'below', nominalWidth: number, fallbackHeight: number) {
  const [open, setOpen] = useState(false);
  const [pos, setPos] = useState<{ top: number; left: number; width: number } | null>(null);
  const wrapRef = useRef<HTMLDivElement>(null);
  const popRef = useRef<HTMLDivElement>(null);

  const place = useCallback(() => {
    const trigger = wrapRef.current?.getBoundingClientRect();
    if (!trigger) return;
    const vw = window.innerWidth;
    const vh = window.innerHeight;
    const width = popoverWidth(nominalWidth, vw);
    const h = popRef.current?.offsetHeight || fallbackHeight;
    setPos({ ...placePopover(prefer, trigger, { width: vw, height: vh }, width, h), width });
  }, [prefer, nominalWidth, fallbackHeight]);

  useLayoutEffect(() => {
    if (!open) {
      setPos(null);
      return;
    }
    place();
    window.addEventListener('resize', place);
    window.addEventListener('scroll', place, true);
    return () => {
      window.removeEventListener('resize', place);
      window.removeEventListener('scroll', place, true);
    };
  }, [open, place]);

  // Once rendered, place again with the real height.
  useEffect(() => {
    if (open && pos && popRef.current && popRef.current.offsetHeight !== 0) place();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [open, pos === null]);

  // A press outside both the trigger's wrapper and the popover closes it.
  useEffect(() => {
    if (!open) return;
    const onDown = (e: MouseEvent) => {
      const t = e.target as Node;
      if (wrapRef.current?.contains(t) || popRef.current?.contains(t)) return;
      setOpen(false);
    };
    document.addEventListener('mousedown', onDown);
    return () => document.removeEventListener('mousedown', onDown);
  }, [open]);

  const style: CSSProperties = pos
    ? { position: 'fixed', top: pos.top, left: pos.left, width: pos.width }
    : { position: 'fixed', top: 0, left: 0, visibility: 'hidden' };

  return { open, setOpen, wrapRef: wrapRef as RefObject<HTMLDivElement>, popRef: popRef as RefObject<HTMLDivElement>, style };
}

/** Enter pressed while an input method is still composing text (Korean) is part of the composition. */
export function isComposing(e: { nativeEvent: KeyboardEvent } | KeyboardEvent): boolean {
  const n = 'nativeEvent' in e ? e.nativeEvent : e;
  return n.isComposing || n.keyCode === 229;
}
