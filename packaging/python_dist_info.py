"""Writes the zebb610usb-<version>.dist-info folder that the Python package installs
beside the module, as Debian's python3 packages do, so that importlib.metadata knows the
distribution and pytest finds the plugin's pytest11 entry point without -p.

  python3 python_dist_info.py PYPROJECT OUTPUT_DIR EXPECTED_VERSION

Everything comes from pyproject.toml; the version must be the packages' version. There
is no RECORD: dpkg owns the files, so pip has nothing to uninstall.
"""
import shutil
import sys
import tomllib
from pathlib import Path


def metadata(project, readme_text):
    lines = ["Metadata-Version: 2.1",
             f"Name: {project['name']}",
             f"Version: {project['version']}",
             f"Summary: {project['description']}"]
    if "requires-python" in project:
        lines.append(f"Requires-Python: {project['requires-python']}")
    lines += [f"Classifier: {c}" for c in project.get("classifiers", [])]
    lines += [f"Requires-Dist: {d}" for d in project.get("dependencies", [])]
    if readme_text is not None:
        lines.append("Description-Content-Type: text/markdown")
        return "\n".join(lines) + "\n\n" + readme_text
    return "\n".join(lines) + "\n"


def entry_points(groups):
    sections = []
    for group, entries in groups.items():
        body = "".join(f"{name} = {target}\n" for name, target in entries.items())
        sections.append(f"[{group}]\n{body}")
    return "\n".join(sections)


def main():
    pyproject, output, expected_version = Path(sys.argv[1]), Path(sys.argv[2]), sys.argv[3]
    project = tomllib.loads(pyproject.read_text(encoding="utf-8"))["project"]
    if project["version"] != expected_version:
        sys.exit(f"{pyproject}: version {project['version']}, the packages are {expected_version}")
    readme = project.get("readme")
    readme_text = (pyproject.parent / readme).read_text(encoding="utf-8") if isinstance(readme, str) else None

    folder = output / f"{project['name']}-{project['version']}.dist-info"
    shutil.rmtree(output, ignore_errors=True)
    folder.mkdir(parents=True)
    (folder / "METADATA").write_text(metadata(project, readme_text), encoding="utf-8")
    groups = dict(project.get("entry-points", {}))
    if "scripts" in project:
        groups["console_scripts"] = project["scripts"]
    if groups:
        (folder / "entry_points.txt").write_text(entry_points(groups), encoding="utf-8")


if __name__ == "__main__":
    main()
