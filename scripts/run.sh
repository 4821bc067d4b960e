#!/usr/bin/env bash
# Sets up, builds and starts Ledgerine on the ledger in $LEDGERINE_DIR
# (default ~/Ledgerine), making a demo ledger there the first time.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
"$here/scripts/setup.sh"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
    echo "Ledgerine 已经编译好，但这里没有图形显示（DISPLAY 未设置），无法打开窗口。" >&2
    echo "请在桌面环境的终端中运行，或在虚拟显示中运行： xvfb-run -s '-screen 0 1024x768x24' $0" >&2
    exit 1
fi

if [ -n "${LEDGERINE_LEDGER:-}" ]; then
    echo "打开 LEDGERINE_LEDGER 所指的家庭账本。"
    exec "$here/build/app/ledgerine"
fi

folder="${LEDGERINE_DIR:-$HOME/Ledgerine}"
mkdir -p "$folder"
cd "$folder"
if [ ! -e qian.mdb ]; then
    "$here/build/tools/ledgerine-init" --demo
    echo "（这是第一次运行：账本里放了示例记录，可以随意修改或删除。）"
fi
echo "账本文件：$folder/qian.mdb"
exec "$here/build/app/ledgerine"
