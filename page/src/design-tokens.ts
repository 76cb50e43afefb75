// Shared by both pages: the base font faces, the design tokens and the base
// and widget styles (the shared style sheet).
import "@fontsource/pretendard/400.css";
import "@fontsource/pretendard/500.css";
import "@fontsource/pretendard/600.css";
import "@fontsource/pretendard/700.css";
import "./styles/tokens.css";
import "./styles/widget.css";

export {};
