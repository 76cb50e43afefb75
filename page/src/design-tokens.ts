// Shared by both pages: the base font faces, the design tokens and the base
// and widget styles (the shared style sheet).
//
// Each weight of the base font comes as 92 slices of its characters, each
// slice a face with its own unicode-range: a window loads and decodes only the
// slices holding characters it draws (a few hundred kilobytes for a screen of
// Korean) instead of the whole 14,000-character face, some megabytes decoded
// in every renderer. The slices are cut from the very same font files; one
// more a weight holds the characters the published slices leave out.
import "pretendard/dist/web/static/Pretendard-Regular.css";
import "pretendard/dist/web/static/Pretendard-Medium.css";
import "pretendard/dist/web/static/Pretendard-SemiBold.css";
import "pretendard/dist/web/static/Pretendard-Bold.css";
import "./styles/base-font-rest.css";
import "./styles/tokens.css";
import "./styles/widget.css";

export {};
