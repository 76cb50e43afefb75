#!/usr/bin/env bash
# Renders CORVANE's six alarm sounds (Ogg Vorbis, stereo, 44.1 kHz) into
# page/assets/sounds. The results are committed; run this only to change them.
# Needs sox and vorbis-tools.
set -euo pipefail
out="$(cd "$(dirname "$0")/../../page/assets/sounds" && pwd)"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

render() { # id length sox-synth-arguments...
  local id="$1" len="$2"; shift 2
  sox -n -r 44100 -c 2 -b 16 "$tmp/$id.wav" synth "$len" "$@" 
}
shape() { # id fade-out gain
  sox "$tmp/$1.wav" "$tmp/$1-s.wav" fade q 0.01 -0 "$2" gain -n "$3"
  oggenc -Q -q 1 -o "$out/$1.ogg" "$tmp/$1-s.wav"
}

# chime: two soft partials falling away over three seconds
render chime 3.00 sine 880 sine 1318.5 remix 1,2 2,1
sox "$tmp/chime.wav" "$tmp/chime-e.wav" fade t 0.005 3.00 2.9 ; mv "$tmp/chime-e.wav" "$tmp/chime.wav"
shape chime 2.9 -6
# dawn: a rising sweep
render dawn 1.85 sine 440-880 sine 660-1320
shape dawn 1.2 -8
# bell: a struck bell with inharmonic partials
render bell 3.00 sine 523.25 sine 1244 sine 1867
shape bell 2.95 -6
# dingdong: two notes, a third apart
sox -n -r 44100 -c 2 -b 16 "$tmp/ding.wav" synth 0.9 sine 784 fade q 0.005 0.9 0.8
sox -n -r 44100 -c 2 -b 16 "$tmp/dong.wav" synth 0.95 sine 622.25 fade q 0.005 0.95 0.9
sox "$tmp/ding.wav" "$tmp/dong.wav" "$tmp/dingdong.wav"
shape dingdong 0.6 -6
# ring: a fast trill
render ring 1.85 sine 1200 tremolo 18 90
shape ring 0.4 -8
# ton: one low, round tone
render ton 1.85 sine 330 sine 660
shape ton 1.6 -6
