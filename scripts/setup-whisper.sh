#!/usr/bin/env bash
# Installs the speech-to-text tool that meeting processing runs: a
# whisper.cpp build as "whisper-cli.exe" (with its shared libraries beside
# it) and the model "ggml-small.bin", into the tool folder the application
# looks in:
#   $VELMOR_WHISPER_DIR when set; else $XDG_CONFIG_HOME/velmor-local/whisper
#   (~/.config when unset) when that folder exists; else
#   ~/.local/share/velmor-local/whisper.
# Needs git, cmake, a C++ compiler and curl, and internet access. Does
# nothing when both files are already there.
#
# Overrides: WHISPER_CPP_REPO, WHISPER_CPP_REF (a tag or branch),
# WHISPER_MODEL_URL, JOBS.
set -euo pipefail

repo=${WHISPER_CPP_REPO:-https://github.com/ggml-org/whisper.cpp.git}
ref=${WHISPER_CPP_REF:-v1.7.4}
model_url=${WHISPER_MODEL_URL:-https://huggingface.co/ggerganov/whisper.cpp/resolve/main/ggml-small.bin}
jobs=${JOBS:-$(nproc 2>/dev/null || echo 4)}

if [ -n "${VELMOR_WHISPER_DIR+set}" ]; then
  dir=$VELMOR_WHISPER_DIR
elif [ -e "${XDG_CONFIG_HOME:-$HOME/.config}/velmor-local/whisper" ]; then
  dir=${XDG_CONFIG_HOME:-$HOME/.config}/velmor-local/whisper
else
  dir=$HOME/.local/share/velmor-local/whisper
fi
if [ -z "$dir" ]; then
  echo "setup-whisper: VELMOR_WHISPER_DIR is empty" >&2
  exit 2
fi

exe=$dir/whisper-cli.exe
model=$dir/ggml-small.bin
if [ -e "$exe" ] && [ -e "$model" ]; then
  echo "setup-whisper: whisper-cli.exe and ggml-small.bin already in $dir"
  exit 0
fi

for tool in git cmake curl c++; do
  command -v "$tool" >/dev/null 2>&1 || { echo "setup-whisper: $tool is needed" >&2; exit 1; }
done
mkdir -p "$dir"

if [ ! -e "$exe" ]; then
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  echo "setup-whisper: building whisper.cpp $ref"
  git clone --quiet --depth 1 --branch "$ref" "$repo" "$work/src"
  cmake -S "$work/src" -B "$work/build" -DCMAKE_BUILD_TYPE=Release \
    -DWHISPER_BUILD_TESTS=OFF -DWHISPER_BUILD_EXAMPLES=ON >/dev/null
  cmake --build "$work/build" -j "$jobs" --target whisper-cli >/dev/null
  # The program finds its libraries through LD_LIBRARY_PATH, which the
  # application sets to the program's own folder.
  find "$work/build" -name '*.so*' \( -type f -o -type l \) -exec cp -P {} "$dir/" \;
  install -m 0755 "$work/build/bin/whisper-cli" "$exe.part"
  mv -f "$exe.part" "$exe"
fi

if [ ! -e "$model" ]; then
  echo "setup-whisper: downloading ggml-small.bin"
  curl --fail --location --retry 3 --output "$model.part" "$model_url"
  mv -f "$model.part" "$model"
fi
echo "setup-whisper: installed in $dir"
