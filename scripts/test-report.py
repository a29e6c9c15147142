#!/usr/bin/env python3
"""Counts what a test suite did and judges its skips.

  test-report.py junit  --suite NAME --platform P --file ctest.xml  [--strict] [--record FILE]
  test-report.py gtest  --suite NAME --platform P --file gtest.xml  [--strict] [--record FILE]
  test-report.py record --suite NAME --passed N --failed N [--skipped N] --record FILE
  test-report.py recap  --record FILE

junit reads ctest's --output-junit file, gtest a test program's
--gtest_output=xml file. Each prints the skipped tests with their reason and
ends with the suite's line "NAME: N passed, N failed, N skipped"; record
keeps the counts of a suite that printed that line itself. With
--strict a skip that tests/allowed-skips.txt does not list for the platform
fails the suite, as does a suite that ran no test. recap prints every
suite's line and the allowed skips that were taken, for the end of a run.
"""
import argparse
import fnmatch
import json
import os
import re
import sys
import xml.etree.ElementTree as ET

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
ALLOWED_FILE = os.path.join(ROOT, "tests", "allowed-skips.txt")


def load_allowed(path):
    entries = []
    with open(path, encoding="utf-8") as f:
        for n, line in enumerate(f, 1):
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            parts = line.split(None, 2)
            if len(parts) < 3 or parts[0] not in ("native", "windows", "*"):
                sys.exit(f"{path}:{n}: esperado 'plataforma padrão motivo' (plataforma native, windows ou *)")
            entries.append({"platform": parts[0], "pattern": parts[1], "reason": parts[2]})
    return entries


def allowed_reason(entries, platform, name):
    for e in entries:
        if e["platform"] in ("*", platform) and fnmatch.fnmatchcase(name, e["pattern"]):
            return e["reason"]
    return None


SKIP_TEXT = re.compile(r": Skipped\r?\n(.*?)(?:\r?\n)?\[  SKIPPED \]", re.S)


def skip_message(output):
    m = SKIP_TEXT.search(output or "")
    return " ".join(m.group(1).split()) if m else ""


def read_junit(path):
    """Tests of a ctest --output-junit file as (name, outcome, message)."""
    tests = []
    for case in ET.parse(path).getroot().iter("testcase"):
        name = case.get("name", "")
        out = case.findtext("system-out") or ""
        if case.find("failure") is not None or case.get("status") == "fail":
            tests.append((name, "failed", ""))
        elif case.find("skipped") is not None or case.get("status") in ("notrun", "disabled"):
            # ctest reports a test it could not start as "notrun" too; only
            # the program's own skip marker (SKIP_REGULAR_EXPRESSION) makes
            # it a skip.
            skipped = case.find("skipped")
            marked = skipped is not None and skipped.get("message") == "SKIP_REGULAR_EXPRESSION_MATCHED"
            if case.get("status") == "disabled":
                tests.append((name, "skipped", "(desativado)"))
            elif marked or "[  SKIPPED ]" in out:
                tests.append((name, "skipped", skip_message(out)))
            else:
                tests.append((name, "failed", ""))
        else:
            tests.append((name, "passed", ""))
    return tests


def read_gtest(path):
    tests = []
    for case in ET.parse(path).getroot().iter("testcase"):
        name = f'{case.get("classname", "")}.{case.get("name", "")}'
        if case.find("failure") is not None:
            tests.append((name, "failed", ""))
        elif case.get("result") == "skipped" or case.find("skipped") is not None:
            el = case.find("skipped")
            msg = (el.get("message") if el is not None else "") or ""
            msg = re.sub(r"^.*?: Skipped\s*", "", msg, flags=re.S)
            tests.append((name, "skipped", " ".join(msg.split())))
        elif case.get("status") == "notrun":
            tests.append((name, "skipped", "(desativado)"))
        else:
            tests.append((name, "passed", ""))
    return tests


def append_record(path, record):
    if path:
        with open(path, "a", encoding="utf-8") as f:
            f.write(json.dumps(record, ensure_ascii=False) + "\n")


def closing_line(suite, passed, failed, skipped):
    return f"{suite}: {passed} passed, {failed} failed, {skipped} skipped"


def judge(args, tests):
    allowed = load_allowed(ALLOWED_FILE)
    passed = sum(1 for t in tests if t[1] == "passed")
    failed = [t[0] for t in tests if t[1] == "failed"]
    skips, refused = [], []
    for name, outcome, message in tests:
        if outcome != "skipped":
            continue
        reason = allowed_reason(allowed, args.platform, name)
        skips.append({"name": name, "reason": reason, "message": message})
        if reason is None:
            refused.append(name)
    for name in failed:
        print(f"  FALHOU: {name}")
    for s in skips:
        if s["reason"] is None:
            print(f"  PULADO SEM PERMISSÃO: {s['name']}: {s['message'] or '(sem motivo)'}")
        else:
            print(f"  pulado (permitido): {s['name']}")
    ok = not failed and len(tests) > 0
    if args.strict and refused:
        ok = False
        print(f"  {len(refused)} teste(s) pulado(s) fora de tests/allowed-skips.txt: no CI um pulo é uma falha")
    if not tests:
        print("  nenhum teste rodou")
    append_record(args.record, {"suite": args.suite, "passed": passed, "failed": len(failed),
                                "skipped": len(skips), "ok": ok, "platform": args.platform,
                                "skips": skips})
    print(closing_line(args.suite, passed, len(failed), len(skips)))
    return 0 if ok else 1


def recap(args):
    records = []
    if os.path.exists(args.record):
        with open(args.record, encoding="utf-8") as f:
            records = [json.loads(line) for line in f if line.strip()]
    print("== resumo")
    for r in records:
        state = "ok" if r["ok"] else "FALHOU"
        print(f"  - {closing_line(r['suite'], r['passed'], r['failed'], r['skipped'])} ({state})")
    taken = [(r["suite"], s) for r in records for s in r.get("skips", []) if s["reason"] is not None]
    refused = [(r["suite"], s) for r in records for s in r.get("skips", []) if s["reason"] is None]
    if taken:
        print("pulos permitidos (tests/allowed-skips.txt):")
        for suite, s in taken:
            print(f"  - {suite}: {s['name']}: {s['reason']}")
    if refused:
        print("pulos NÃO permitidos:")
        for suite, s in refused:
            print(f"  - {suite}: {s['name']}: {s['message'] or '(sem motivo)'}")
    return 0 if records and all(r["ok"] for r in records) else 1


def main():
    p = argparse.ArgumentParser()
    p.add_argument("mode", choices=["junit", "gtest", "record", "recap"])
    p.add_argument("--suite")
    p.add_argument("--platform", default="native", choices=["native", "windows"])
    p.add_argument("--file")
    p.add_argument("--strict", action="store_true")
    p.add_argument("--record")
    p.add_argument("--passed", type=int, default=0)
    p.add_argument("--failed", type=int, default=0)
    p.add_argument("--skipped", type=int, default=0)
    args = p.parse_args()
    if args.mode == "recap":
        return recap(args)
    if args.mode == "record":
        # A suite that prints its own closing line; only kept for the recap.
        ok = args.failed == 0 and args.skipped == 0 and args.passed > 0
        append_record(args.record, {"suite": args.suite, "passed": args.passed, "failed": args.failed,
                                    "skipped": args.skipped, "ok": ok, "platform": args.platform, "skips": []})
        return 0 if ok else 1
    if not args.file or not os.path.exists(args.file):
        print(f"  sem resultados em {args.file}: o programa de testes não terminou")
        append_record(args.record, {"suite": args.suite, "passed": 0, "failed": 1, "skipped": 0, "ok": False,
                                    "platform": args.platform, "skips": []})
        print(closing_line(args.suite, 0, 1, 0))
        return 1
    tests = read_junit(args.file) if args.mode == "junit" else read_gtest(args.file)
    return judge(args, tests)


if __name__ == "__main__":
    sys.exit(main())
