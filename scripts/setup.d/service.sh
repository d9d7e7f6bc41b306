#!/usr/bin/env bash
# Installs what the service's dashboard tests need beyond Debian packages: playwright-core,
# pinned by tests/service/web/package-lock.json. Safe to run again: it only acts when the
# installed copy is missing or differs from the lock file.
set -euo pipefail

WEB_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../tests/service/web" && pwd)

if ! command -v npm >/dev/null 2>&1; then
    apt-get update -q
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends npm
fi

stamp="$WEB_DIR/node_modules/.zentavo-lock"
if [ -f "$stamp" ] && cmp -s "$stamp" "$WEB_DIR/package-lock.json" \
    && [ -f "$WEB_DIR/node_modules/playwright-core/package.json" ]; then
    exit 0
fi
(cd "$WEB_DIR" && npm ci --no-audit --no-fund --loglevel=error)
cp "$WEB_DIR/package-lock.json" "$stamp"
