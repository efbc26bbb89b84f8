"""The documentation as a reader follows it: every relative link of the README and of docs/
leads to a file, and to a heading of it when it names one; the README's test command is the
one .ci/run runs, word for word."""
import os
import re

import pytest

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..'))
LINK = re.compile(r'\]\(([^)\s]+)\)')


def pages():
    docs = os.path.join(ROOT, 'docs')
    return [os.path.join(ROOT, 'README.md')] + sorted(
        os.path.join(docs, name) for name in os.listdir(docs) if name.endswith('.md'))


def anchors(path):
    """The anchors of a page's headings, as GitHub makes them."""
    with open(path, encoding='utf-8') as f:
        text = re.sub(r'```.*?```', '', f.read(), flags=re.S)
    out = set()
    for heading in re.findall(r'^#+ +(.+)$', text, flags=re.M):
        slug = re.sub(r'[^\w\- ]', '', heading.strip().lower().replace('`', ''))
        out.add(slug.replace(' ', '-'))
    return out


@pytest.mark.parametrize('page', pages(), ids=lambda p: os.path.relpath(p, ROOT))
def test_every_relative_link_leads_somewhere(page):
    with open(page, encoding='utf-8') as f:
        text = re.sub(r'```.*?```', '', f.read(), flags=re.S)
    broken = []
    for target in LINK.findall(text):
        if re.match(r'[a-z]+:', target):
            continue  # http:, https:, mailto:
        file, _, anchor = target.partition('#')
        path = os.path.normpath(os.path.join(os.path.dirname(page), file)) if file else page
        if not os.path.exists(path):
            broken.append(target)
        elif anchor and path.endswith('.md') and anchor not in anchors(path):
            broken.append(target)
    assert not broken, 'links that lead nowhere: %s' % ', '.join(broken)


def test_ci_runs_the_readmes_test_command():
    with open(os.path.join(ROOT, 'README.md'), encoding='utf-8') as f:
        commands = [line.strip() for line in f if line.startswith('    tools/install-deps')]
    tests = [c for c in commands if 'ctest' in c]
    assert len(tests) == 1, commands
    with open(os.path.join(ROOT, '.ci', 'run'), encoding='utf-8') as f:
        assert tests[0] in [line.strip() for line in f]
