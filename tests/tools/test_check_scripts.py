"""The repository's layout checks on small trees: a clean tree passes, each planted fault
is named and fails the check."""
import os
import subprocess
import sys

import pytest

TOOLS = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'tools')


def run(tool, *args):
    done = subprocess.run([sys.executable, os.path.join(TOOLS, tool), *args],
                          capture_output=True, text=True, check=False)
    return done.returncode, done.stdout


def write(root, name, text):
    path = os.path.join(root, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, 'w', encoding='utf-8') as f:
        f.write(text)


@pytest.fixture
def src(tmp_path):
    root = str(tmp_path / 'src')
    write(root, 'support/Text.h', '#include <cstdio>\nint Text_x();\n')
    write(root, 'record/detail/RawReader.h', '#include "support/Text.h"\n')
    write(root, 'record/RotCoilData.cpp',
          '#include "record/detail/RawReader.h"\n#include "detail/RawReader.h"\n'
          '#include <vector>\nint f() { return 2; }\n')
    write(root, 'analysis/Pipeline.cpp', '#include "record/RotCoilData.h"\n')
    write(root, 'tools/rotcoil/main.cpp', '#include "analysis/MagnetAnalysis.h"\n')
    return root


def test_layers_hold_in_a_clean_tree(src):
    status, out = run('check-layers', src)
    assert status == 0, out


@pytest.mark.parametrize('name, text, fault', [
    ('record/Up.cpp', '#include "analysis/MagnetAnalysis.h"\n',
     'record/Up.cpp:1: includes "analysis/MagnetAnalysis.h", of layer analysis, which record may not use'),
    ('analysis/Side.cpp', '#include "benchgen/BenchMagnet.h"\n',
     'analysis/Side.cpp:1: includes "benchgen/BenchMagnet.h", of layer benchgen'),
    ('analysis/Peek.h', '#include  "record/detail/RawReader.h"\n',
     'analysis/Peek.h:1: includes "record/detail/RawReader.h", an internal header of record'),
    ('tools/rotcoil/main.cpp', '#include "../../record/detail/RawReader.h"\n',
     'an internal header of record'),
    ('stray/a.cpp', '\n', 'stray/: a folder the layer table'),
    # RotCoilData.cpp includes detail/RawReader.h: RawReader.cpp closing the loop is a cycle.
    ('record/RawReader.cpp', '#include "record/RotCoilData.h"\n',
     'record/: files include each other in a cycle: RawReader -> RotCoilData -> RawReader'),
])
def test_each_layering_fault_is_named(src, name, text, fault):
    write(src, name, text)
    status, out = run('check-layers', src)
    assert status == 1
    assert fault in out


SIX = ''.join('int step%d = %d;\n' % (i, i) for i in range(6))


def test_duplicates_clean_and_below_six_lines(tmp_path):
    root = str(tmp_path)
    headers = ''.join('#include <h%d>\n' % i for i in range(8))
    write(root, 'a.cpp', headers + SIX)
    write(root, 'b.cpp', headers + SIX.replace('step5', 'other'))  # five lines alike
    status, out = run('check-duplicates', root)
    assert status == 0, out


def test_duplicates_found_across_white_space_and_blank_lines(tmp_path):
    root = str(tmp_path)
    write(root, 'a.cpp', 'void f()\n{\n' + SIX + '}\n')
    spread = SIX.replace(' = ', '   =\t').replace(';\n', ';\n\n')
    write(root, 'sub/b.h', '// other\n' + '    ' + spread.replace('\n', '\n    '))
    status, out = run('check-duplicates', root)
    assert status == 1
    assert 'duplicate: a.cpp:3-8 ~ sub/b.h:2-12 (6 lines)' in out
