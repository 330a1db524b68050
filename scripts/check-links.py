#!/usr/bin/env python3
"""Checks that each module's link line says exactly what its sources include.

For every src/<module>/CMakeLists.txt it reads the libraries linked to the
module's own library target and compares them with the #include lines of the
module's sources: another module ("vault/vault.h") wants that module's
library, a system header (<yaml.h>, <nlohmann/json.hpp>, <thread>...) the
package that provides it. Prints each difference; exits 1 when there is one.
"""
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent

# module folder -> the library target the module builds
TARGETS = {
    "util": "velmor_util",
    "platform": "velmor_platform",
    "vault": "velmor_vault",
    "index": "velmor_index",
    "audio": "velmor_audio",
    "meeting": "velmor_meeting",
    "shell": "velmor_shell_core",
    "app": "velmor_app",
}
# system header prefix -> the imported target that provides it
PACKAGES = [
    (r"nlohmann/", "nlohmann_json::nlohmann_json"),
    (r"fmt/", "fmt::fmt"),
    (r"yaml\.h$", "PkgConfig::YAML"),
    (r"sqlite3\.h$", "PkgConfig::SQLITE"),
    (r"unicode/", "PkgConfig::ICU"),
    (r"pulse/", "PkgConfig::PULSE"),
    (r"brotli/", "PkgConfig::BROTLIDEC"),
    (r"(gtk|webkit2|glib|gdk)", "PkgConfig::WEBKITGTK"),
    (r"(thread|mutex|condition_variable|shared_mutex|stop_token)$", "Threads::Threads"),
]
# sources that another target of the same folder builds, with its own link line
OTHER_TARGETS = {"shell": {"shell_webkitgtk.cpp", "assets_none.cpp"}}
PROGRAMS = re.compile(r"main_[a-z_]+\.cpp$")


def wanted(module: str, folder: pathlib.Path) -> set[str]:
    libs = set()
    sources = sorted(folder.iterdir()) + sorted((folder / "private").glob("*"))
    for src in sources:
        if src.suffix not in (".h", ".cpp") or src.name in OTHER_TARGETS.get(module, ()):
            continue
        if PROGRAMS.search(src.name):
            continue
        text = src.read_text()
        for inc in re.findall(r'^#include "([a-z_]+)/', text, re.M):
            if inc != module and inc in TARGETS:
                libs.add(TARGETS[inc])
        for inc in re.findall(r"^#include <([^>]+)>", text, re.M):
            for pattern, target in PACKAGES:
                if re.search(pattern, inc):
                    libs.add(target)
    return libs


def linked(module: str, cmake: str) -> set[str]:
    target = TARGETS[module]
    libs = set()
    for body in re.findall(r"target_link_libraries\(\s*" + target + r"\s([^)]*)\)", cmake):
        libs.update(w for w in body.split() if w not in ("PUBLIC", "PRIVATE", "INTERFACE"))
    return libs


def main() -> int:
    faults = 0
    for module in TARGETS:
        folder = ROOT / "src" / module
        cmake = (folder / "CMakeLists.txt").read_text()
        want, have = wanted(module, folder), linked(module, cmake)
        for lib in sorted(want - have):
            print(f"src/{module}: includes from {lib} but does not link it")
            faults += 1
        for lib in sorted(have - want):
            print(f"src/{module}: links {lib} but includes nothing from it")
            faults += 1
    if not faults:
        print("link lines match the includes")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
