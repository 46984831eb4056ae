#!/usr/bin/env python3
"""The co_await checker against small sources: each form g++ 12 destroys twice is
reported with its line, and the safe forms around it are not."""

import importlib.machinery
import importlib.util
import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "scripts", "check-coawait")
_loader = importlib.machinery.SourceFileLoader("check_coawait", SCRIPT)
_spec = importlib.util.spec_from_loader("check_coawait", _loader)
checker = importlib.util.module_from_spec(_spec)
_loader.exec_module(checker)


def reports(statement):
    """What the checker reports for one statement inside a function body, from line 3."""
    return list(checker.findings("code.cpp", "void f()\n{\n    " + statement + "\n}\n"))


def check(*paths):
    result = subprocess.run([sys.executable, SCRIPT, *paths], capture_output=True, text=True, check=False)
    return result.returncode, result.stdout, result.stderr


class CheckCoawaitTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)

    def source(self, text, name="code.cpp"):
        path = os.path.join(self.folder.name, name)
        with open(path, "w", encoding="utf-8") as file:
            file.write(text)
        return path

    def test_reports_each_temporary_the_compiler_destroys_twice(self):
        cases = [
            ("an aggregate temporary", "co_await send(Record{1, 2});", "braced temporary of Record"),
            ("a designated aggregate", "co_await send(Record{.id = id});", "braced temporary of Record"),
            ("a templated aggregate", "co_return co_await send(ns::Pair<int, int>{1, 2});",
             "braced temporary of Pair"),
            ("an initializer list", "co_await send({a, b});", "braced initializer list"),
            ("an empty initializer list", "co_await send(first, {});", "braced initializer list"),
            ("a lambda copying a capture", "co_await runOn(pool, [copy] { return copy; });",
             "lambda that copies"),
            ("a lambda copying by default", "co_await runOn(pool, [=] { return 1; });", "lambda that copies"),
            ("an init capture", "co_await runOn(pool, [x = std::move(y)]() mutable -> int { return x; });",
             "lambda that copies"),
            ("a copy beside references", "co_await runOn(pool, [&a, b] { return a + b; });",
             "lambda that copies"),
            ("inside a condition", "if (co_await ready(Options{})) { go(); }", "braced temporary of Options"),
            ("a member call over lines", "co_await client\n    ->call(\n        Request{\n .a = 1 });",
             "braced temporary of Request"),
            ("a parenthesised operand", "auto x = co_await (first(Record{}) || second());",
             "braced temporary of Record"),
        ]
        for why, statement, kind in cases:
            with self.subTest(why):
                found = reports(statement)
                self.assertEqual(len(found), 1, found)
                self.assertTrue(found[0].startswith("code.cpp:3:"), found)
                self.assertIn(kind, found[0])

    def test_leaves_the_safe_forms_alone(self):
        cases = [
            ("a named value", "const auto request = Record{1}; co_await send(request);"),
            ("a temporary after the statement", "co_await send(request); auto other = Record{1};"),
            ("a temporary outside the operand", "const auto sum = co_await count(a) + Record{1}.value;"),
            ("a lambda by reference", "co_await runOn(pool, [&] { return 1; });"),
            ("references and this", "co_await runOn(pool, [&a, this]() { return a; });"),
            ("a completion token", "co_await asio::post(executor, asio::use_awaitable_t<asio::any_io_executor>{});"),
            ("a standard class", "co_await words->merge(std::vector<WireWord>{}, std::chrono::seconds{2});"),
            ("a subscript", "co_await send(values[index], table[f(index)]);"),
            ("a body after a condition", "if (co_await ready()) { go(Record{1}); }"),
            ("a loop body", "while (!co_await done(state)) { items.push_back({1, 2}); }"),
            ("a comment", "// co_await send(Record{1});\n    /* co_await send({a}); */ co_await send(r);"),
            ("a string", 'co_await send("{co_await send({a})}", u8"{", \'{\');'),
            ("a raw string", 'co_await send(R"x(co_await send(Record{1}) )" )x", name);'),
            ("digit separators", "co_await sleep(1\'000); auto list = std::vector<int>{1, 2};"),
            ("a word that only contains the keyword", "my_co_await(Record{1}); co_awaited({a});"),
        ]
        for why, statement in cases:
            with self.subTest(why):
                self.assertEqual(reports(statement), [])

    def test_walks_folders_and_reports_every_file(self):
        os.makedirs(os.path.join(self.folder.name, "inner"))
        bad_header = self.source("inline void f() { co_await g({1}); }\n", os.path.join("inner", "a.h"))
        bad_source = self.source("void f()\n{\n co_await g(Record{});\n}\n", "b.cpp")
        self.source("co_await g({1});\n", "notes.txt")
        status, out, err = check(self.folder.name)
        self.assertEqual(status, 1)
        self.assertIn(bad_header + ":1:", out)
        self.assertIn(bad_source + ":3:", out)
        self.assertNotIn("notes.txt", out)
        self.assertIn("2 co_await", err)

    def test_a_missing_path_is_a_usage_error(self):
        status, _, err = check(os.path.join(self.folder.name, "missing"))
        self.assertEqual(status, 2)
        self.assertIn("no such file", err)


if __name__ == "__main__":
    unittest.main()
