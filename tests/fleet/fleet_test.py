#!/usr/bin/env python3
"""The fleet road: the Debian package of the test build's programs, checked
and installed into a staging root, and the Ansible collection run by
ansible-playbook against six local hosts, each with its own run folder and
simulated machine.

    fleet_test.py <checkout> <test build folder>
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

CHECKOUT, BUILD = (os.path.abspath(argument) for argument in sys.argv[1:3])
COLLECTION = os.path.join(CHECKOUT, 'fleet', 'ansible_collections', 'vaskflash', 'enclosure')
MACHINES = os.path.join(CHECKOUT, 'platform', 'sim', 'machines')
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print('FAILED: ' + what, flush=True)


def run(command, **options):
    options.setdefault('capture_output', True)
    options.setdefault('text', True)
    return subprocess.run(command, **options)


def ansible_environment(work):
    environment = dict(os.environ)
    environment.update({
        'ANSIBLE_COLLECTIONS_PATH': os.path.join(CHECKOUT, 'fleet'),
        'ANSIBLE_NOCOLOR': '1',
        'ANSIBLE_LOCALHOST_WARNING': 'False',
        'ANSIBLE_HOST_KEY_CHECKING': 'False',
        'ANSIBLE_RETRY_FILES_ENABLED': 'False',
        'ANSIBLE_LOCAL_TEMP': os.path.join(work, 'ansible-local'),
        'ANSIBLE_REMOTE_TEMP': os.path.join(work, 'ansible-remote'),
        'HOME': os.environ.get('HOME', work),
    })
    return environment


def collection_checks(work):
    """The collection builds, its module is documented, its Python is clean."""
    sources = [os.path.join(folder, name) for folder, _, names in os.walk(COLLECTION)
               for name in names if name.endswith('.py')]
    style = run(['pycodestyle', '--max-line-length=160', '--ignore=E402,W503,W504,E741'] + sources)
    check(style.returncode == 0, 'pycodestyle: ' + style.stdout + style.stderr)
    flakes = run(['pyflakes3'] + sources)
    check(flakes.returncode == 0, 'pyflakes: ' + flakes.stdout + flakes.stderr)
    environment = ansible_environment(work)
    built = run(['ansible-galaxy', 'collection', 'build', COLLECTION, '--output-path', work], env=environment)
    check(built.returncode == 0 and os.path.exists(os.path.join(work, 'vaskflash-enclosure-2.70.8.tar.gz')),
          'ansible-galaxy collection build: ' + built.stdout + built.stderr)
    documented = run(['ansible-doc', 'vaskflash.enclosure.firmware'], env=environment)
    check(documented.returncode == 0, 'ansible-doc: ' + documented.stderr)
    for word in ('package', 'platform', 'executable', 'library', 'force', 'downgrade', 'reflash', 'RETURN VALUES',
                 'reboot_required_devices', 'exit_status'):
        check(word in documented.stdout, 'ansible-doc does not show ' + word)
    # ansible-test writes its output in the collection: a copy of it.
    copy = os.path.join(work, 'sanity', 'ansible_collections', 'vaskflash', 'enclosure')
    shutil.copytree(COLLECTION, copy)
    sanity = run(['ansible-test', 'sanity', '--test', 'compile', '--python', '%d.%d' % sys.version_info[:2]],
                 cwd=copy, env=environment)
    check(sanity.returncode == 0, 'ansible-test sanity --test compile: ' + sanity.stdout + sanity.stderr)


def package_checks(work):
    """The package of the test build's programs, installed into a staging root: the host runs from any folder."""
    environment = dict(os.environ, VASK_PACKAGE_TREE=BUILD, VASK_PACKAGE_OUT=os.path.join(work, 'deb'))
    made = run([os.path.join(CHECKOUT, 'scripts', 'package.sh'), '--lintian'], env=environment)
    check(made.returncode == 0, 'scripts/package.sh --lintian: ' + made.stderr)
    deb = made.stdout.strip().splitlines()[-1] if made.stdout.strip() else ''
    check(re.search(r'/vaskflash_[0-9.]+_amd64\.deb$', deb) is not None, 'no package named: ' + made.stdout)
    info = run(['dpkg-deb', '--info', deb])
    check('Package: vaskflash' in info.stdout and 'Depends: ' in info.stdout and 'libc6' in info.stdout, 'dpkg-deb --info: ' + info.stdout)
    listing = run(['dpkg-deb', '--contents', deb]).stdout
    for path in ('./usr/bin/vaskflash-host -> ../lib/vaskflash/vaskflash-host', './usr/lib/vaskflash/libvaskflash.so',
                 './usr/share/man/man1/vaskflash-host.1.gz', './usr/share/doc/vaskflash/copyright'):
        check(path in listing, 'the package does not hold ' + path)
    check_owners(deb, 'the package')
    owners_when_built_by_another_user(work)
    root = os.path.join(work, 'staging')
    check(run(['dpkg-deb', '-x', deb, root]).returncode == 0, 'dpkg-deb -x')
    host = os.path.join(root, 'usr', 'bin', 'vaskflash-host')
    folder = new_run_folder(work, 'staged', 'package')
    os.makedirs(os.path.join(folder, 'sandbox', 'c', 'vlmsystem', 'log'))
    away = dict(os.environ, VASK_VIRTUAL_TIME='1')
    away.pop('VASK_LIBRARY', None)
    queried = run([host, '--platform=sim', '-q', '--json'], cwd=folder, env=away)
    check(queried.returncode == 0, 'the staged host, -q: ' + queried.stderr[-2000:])
    try:
        check(json.loads(queried.stdout)['result'] == 'discovered', 'the staged host did not discover')
    except ValueError:
        check(False, 'the staged host wrote no document: ' + queried.stdout[:200])
    return host


def check_owners(deb, what):
    """Every entry of the package is root's: a program root runs is replaced by nobody else."""
    listing = run(['dpkg-deb', '--contents', deb])
    check(listing.returncode == 0 and listing.stdout.strip(), 'dpkg-deb --contents %s: %s' % (deb, listing.stderr))
    others = [line for line in listing.stdout.splitlines() if len(line.split()) < 2 or line.split()[1] != 'root/root']
    check(not others, '%s: %d entries not owned by root/root, the first: %s' % (what, len(others), others[:1]))


def searchable_by_others(path):
    """Whether every folder from / to `path` lets other users through."""
    path = os.path.abspath(path)
    while True:
        if not os.stat(path).st_mode & 0o001:
            return False
        if path == os.path.dirname(path):
            return True
        path = os.path.dirname(path)


def owners_when_built_by_another_user(work):
    """The package a user other than root builds holds root's files too. Run as root, the test builds it again
    as "nobody" (built as root, the owners are root's whatever the script does)."""
    if os.geteuid() != 0:
        return  # the package above was built by a user other than root already
    os.chmod(work, 0o755)
    for path in (CHECKOUT, work):
        if not searchable_by_others(path):
            print('SKIPPED the package built by another user: %s lies in a folder other users cannot enter' % path,
                  flush=True)
            return
    tree = os.path.join(work, 'nobody-tree')
    os.makedirs(os.path.join(tree, 'host'))
    for name in ('vaskflash-host', 'libvaskflash.so'):
        shutil.copy2(os.path.join(BUILD, 'host', name), os.path.join(tree, 'host', name))
    out = os.path.join(work, 'nobody-deb')
    os.makedirs(out)
    os.chown(out, 65534, 65534)

    def as_nobody():
        os.setgroups([])
        os.setgid(65534)
        os.setuid(65534)

    environment = dict(os.environ, VASK_PACKAGE_TREE=tree, VASK_PACKAGE_OUT=out, HOME=out)
    made = run([os.path.join(CHECKOUT, 'scripts', 'package.sh')], env=environment, cwd=out, preexec_fn=as_nobody)
    check(made.returncode == 0, 'scripts/package.sh as nobody: ' + made.stderr)
    if made.returncode == 0:
        check_owners(made.stdout.strip().splitlines()[-1], 'the package built by nobody')


def new_run_folder(work, name, package):
    folder = os.path.join(work, 'runs', name)
    if os.path.exists(folder):
        shutil.rmtree(folder)
    shutil.copytree(os.path.join(CHECKOUT, package), folder)
    return folder


# The six hosts: a name, the machine, the package folder of the checkout.
HOSTS = [
    ('default', os.path.join(MACHINES, 'default.xml'), 'package'),
    ('mixed', os.path.join(MACHINES, 'mixed.xml'), 'packages/mixed'),
    ('failing', None, 'package'),
    ('plain', os.path.join(MACHINES, 'plain.xml'), 'packages/plain'),
    ('current', os.path.join(MACHINES, 'default.xml'), 'package'),
    ('large', os.path.join(MACHINES, 'large.xml'), 'packages/large'),
]


def first_download(work, host):
    """The number of the first WRITE BUFFER request of a clean run of the default machine."""
    folder = new_run_folder(work, 'probe', 'package')
    os.makedirs(os.path.join(folder, 'sandbox', 'c', 'vlmsystem', 'log'))
    machine = os.path.join(MACHINES, 'default.xml')
    run([host, '--platform=sim'], cwd=folder, env=dict(os.environ, VASK_VIRTUAL_TIME='1', VASK_MACHINE=machine))
    with open(os.path.join(folder, 'sandbox', 'vask-requests.txt')) as requests:
        for line in requests:
            if 'scsi-0x3B ' in line:
                return int(line.split()[0])
    raise SystemExit('no WRITE BUFFER in a clean run of the default machine')


def set_up_fleet(work, host, download):
    """Fresh run folders; the current host flashed once already. The inventory's path."""
    hosts = []
    for name, machine, package in HOSTS:
        folder = new_run_folder(work, name, package)
        if machine is None:
            machine = os.path.join(work, 'failing.xml')
            with open(machine, 'w') as description:
                description.write('<machine base="default"><request-fault request="%d" kind="check-condition"/>'
                                  '</machine>\n' % download)
        # Each machine's state written once (a query), so that a later
        # change shows; the current host flashed once already.
        os.makedirs(os.path.join(folder, 'sandbox', 'c', 'vlmsystem', 'log'))
        done = run([host, '--platform=sim'] + ([] if name == 'current' else ['-q']), cwd=folder,
                   env=dict(os.environ, VASK_VIRTUAL_TIME='1', VASK_MACHINE=machine))
        check(done.returncode == (3 if name == 'current' else 0), name + '\'s first run: ' + done.stdout[-500:])
        hosts.append('%s ansible_connection=local ansible_python_interpreter=%s run_dir=%s machine=%s'
                     % (name, '/usr/bin/python3', folder, machine))
    inventory = os.path.join(work, 'inventory.ini')
    with open(inventory, 'w') as out:
        out.write('[fleet]\n' + '\n'.join(hosts) + '\n')
    return inventory


def state_of(work, name):
    path = os.path.join(work, 'runs', name, 'sandbox', 'vask-machine-state.txt')
    if not os.path.exists(path):
        return None
    with open(path, 'rb') as state:
        return state.read()


def states(work):
    return {name: state_of(work, name) for name, _, _ in HOSTS}


PLAY = '''- hosts: fleet
  gather_facts: false
  order: inventory
%(limits)s  tasks:
    - name: Flash
      vaskflash.enclosure.firmware:
        package: "{{ run_dir }}"
        platform: sim
        executable: %(host)s
      environment:
        VASK_MACHINE: "{{ machine }}"
        VASK_VIRTUAL_TIME: "1"
'''


def play(work, inventory, host, name, limits='', options=()):
    """Runs the play; the last result of each host (the tree callback's files)."""
    path = os.path.join(work, name + '.yml')
    with open(path, 'w') as out:
        out.write(PLAY % {'limits': limits, 'host': host})
    tree = os.path.join(work, 'tree-' + name)
    environment = ansible_environment(work)
    environment.update({'ANSIBLE_CALLBACKS_ENABLED': 'tree', 'ANSIBLE_CALLBACK_TREE_DIR': tree,
                        'ANSIBLE_LOAD_CALLBACK_PLUGINS': '1'})
    ran = run(['ansible-playbook', '-i', inventory, path] + list(options), env=environment)
    results = {}
    if os.path.isdir(tree):
        for entry in os.listdir(tree):
            with open(os.path.join(tree, entry)) as result:
                results[entry] = json.load(result)
    # Whether a host failed, as the play's recap counts it.
    for line in ran.stdout.splitlines():
        recap = re.match(r'^(\S+)\s+:\s+ok=\d+\s+changed=\d+\s+unreachable=\d+\s+failed=(\d+)', line)
        if recap and recap.group(1) in results:
            results[recap.group(1)]['failed'] = int(recap.group(2)) > 0
    return ran, results


def outcomes(result):
    return [device.get('outcome') for device in result.get('devices', [])]


def fleet_checks(work, host):
    download = first_download(work, host)

    # Check mode: no machine's state changes; each host's would-be-flashed
    # products are those a real run then flashes.
    inventory = set_up_fleet(work, host, download)
    before = states(work)
    ran, checked = play(work, inventory, host, 'check', options=['--check', '--diff'])
    check(ran.returncode == 0, 'the check-mode play failed: ' + ran.stdout[-3000:])
    check(states(work) == before, 'check mode changed a machine\'s state')
    check('+++ after' in ran.stdout, 'diff mode showed no device\'s versions')
    ran, flashed = play(work, inventory, host, 'full')
    for name, _, _ in HOSTS:
        predicted = sorted(set(device['product'] for device in checked.get(name, {}).get('devices', [])
                               if device.get('would_flash')))
        done = sorted(set(device['product'] for device in flashed.get(name, {}).get('devices', [])
                          if device.get('outcome') in ('updated', 'downgraded', 'failed', 'possibly_changed')))
        check(checked.get(name, {}).get('changed') == bool(predicted), name + ': check mode\'s changed is wrong')
        check(predicted == done, '%s: check mode named %s, the run flashed %s' % (name, predicted, done))

    # Without a limit: each host's changed and failed agree with its
    # document and its machine; a failed host names its device and cause.
    check(ran.returncode != 0, 'the play passed beside a failing host')
    for name, _, _ in HOSTS:
        result = flashed.get(name)
        check(result is not None, name + ': no result')
        if result is None:
            continue
        document = result.get('document', {})
        changed_devices = [o for o in outcomes(result) if o in ('updated', 'downgraded', 'possibly_changed')]
        check(result.get('changed') == bool(changed_devices), '%s: changed %s, outcomes %s'
              % (name, result.get('changed'), outcomes(result)))
        check(bool(result.get('failed')) == (document.get('exit_status') not in (0, 3)),
              '%s: failed %s, exit %s' % (name, result.get('failed'), document.get('exit_status')))
        state = (state_of(work, name) or b'').decode()
        for device in result.get('devices', []):
            if device.get('outcome') == 'updated':
                check(' %s\n' % device.get('after') in state, '%s: updated to %s, not in its state'
                      % (name, device.get('after')))
        if name == 'current':
            check(result.get('changed') is False and not result.get('failed'), 'current: not a clean no-op')
        if name == 'failing':
            check(result.get('failed') is True, 'failing: not failed')
            failed = [d for d in result.get('devices', []) if d.get('outcome') in ('failed', 'possibly_changed')]
            check(bool(failed), 'failing: no failed device')
            for device in failed:
                check(device['product'] in result.get('msg', '') and device['place'] in result.get('msg', '')
                      and (device.get('cause') or '') in result.get('msg', ''),
                      'failing: its msg does not name the device and why: ' + result.get('msg', ''))
        elif name != 'current':
            check(result.get('failed') is not True, name + ': failed: ' + result.get('msg', ''))
    ran, again = play(work, inventory, host, 'again')
    for name, _, _ in HOSTS:
        if name != 'failing':
            check(again.get(name, {}).get('changed') is False, name + ': the second run changed something: '
                  + again.get(name, {}).get('msg', ''))

    # A rolling play stops at the failing host's batch: the later batch's
    # machines are untouched.
    inventory = set_up_fleet(work, host, download)
    before = states(work)
    ran, rolled = play(work, inventory, host, 'rolling', limits='  serial: 2\n  max_fail_percentage: 0\n')
    check(ran.returncode != 0, 'the rolling play passed')
    after = states(work)
    for name in ('current', 'large'):
        check(after[name] == before[name], name + ': touched after the failing batch')
        check(name not in rolled, name + ': ran after the failing batch')
    for name in ('default', 'mixed'):
        check(rolled.get(name, {}).get('changed') is True, name + ': the first batch did not flash')


ROLE_PLAY = """- hosts: localhost
  gather_facts: false
  environment:
    VASK_MACHINE: %(machine)s
    VASK_VIRTUAL_TIME: "1"
  roles:
    - role: vaskflash.enclosure.rollout
      vars:
        vaskflash_deb: ""
        vaskflash_firmware: %(firmware)s
        vaskflash_run_dir: %(run_dir)s
        vaskflash_platform: sim
        vaskflash_executable: %(host)s
"""


def role_checks(work, host):
    """The role copies the firmware package, flashes, and asks for the reboot (its handler reboots nothing)."""
    run_dir = os.path.join(work, 'role-run')
    path = os.path.join(work, 'role.yml')
    with open(path, 'w') as out:
        out.write(ROLE_PLAY % {'machine': os.path.join(MACHINES, 'default.xml'),
                               'firmware': os.path.join(CHECKOUT, 'package'), 'run_dir': run_dir, 'host': host})
    environment = ansible_environment(work)
    ran = run(['ansible-playbook', '-i', 'localhost,', '-c', 'local', '-e', 'ansible_python_interpreter=/usr/bin/python3',
               path], env=environment)
    check(ran.returncode == 0, 'the role play failed: ' + ran.stdout[-3000:])
    check(os.path.isfile(os.path.join(run_dir, 'Config.xml')), 'the role did not copy the firmware package')
    check('RUNNING HANDLER [vaskflash.enclosure.rollout : Say a reboot is needed]' in ran.stdout,
          'the role did not ask for the reboot: ' + ran.stdout[-2000:])
    reboot = re.search(r'RUNNING HANDLER \[vaskflash\.enclosure\.rollout : Reboot for the new enclosure firmware\][^\n]*\n'
                       r'(?:[^\n]*\n)?([a-z]+):', ran.stdout)
    check(reboot is not None and reboot.group(1) == 'skipping', 'the reboot handler ran without being asked: '
          + (reboot.group(0) if reboot else ran.stdout[-1500:]))
    state = os.path.join(run_dir, 'sandbox', 'vask-machine-state.txt')
    check(os.path.isfile(state) and ' 2.00' in open(state).read(), 'the role did not flash the machine')


def bad_input_checks(work, host):
    """One clear line, nothing flashed, never changed: false for a run whose devices were not read."""
    environment = ansible_environment(work)
    folder = new_run_folder(work, 'bad', 'package')
    os.makedirs(os.path.join(work, 'empty'), exist_ok=True)
    silent = os.path.join(work, 'silent.sh')
    with open(silent, 'w') as out:
        out.write('#!/bin/sh\nexit 0\n')
    garbled = os.path.join(work, 'garbled.sh')
    with open(garbled, 'w') as out:
        out.write('#!/bin/sh\necho "{not json"\nexit 0\n')
    for script in (silent, garbled):
        os.chmod(script, 0o755)
    library = os.path.join(BUILD, 'host', 'libvaskflash.so')
    cases = [
        ('no package folder', 'package=%s/none platform=sim executable=%s' % (work, host), 'is not a folder', False),
        ('no Config.xml', 'package=%s/empty platform=sim executable=%s' % (work, host), 'has no Config.xml', False),
        ('no executable', 'package=%s platform=sim executable=%s/none' % (folder, work), 'missing', False),
        ('an unknown platform', 'package=%s platform=windows executable=%s' % (folder, host), 'platform', False),
        ('no document', 'package=%s platform=sim executable=%s library=%s' % (folder, silent, library),
         'wrote no document', True),
        ('a document that does not parse', 'package=%s platform=sim executable=%s library=%s'
         % (folder, garbled, library), 'does not parse', True),
    ]
    for name, arguments, said, changed in cases:
        ran = run(['ansible', 'localhost', '-c', 'local', '-e', 'ansible_python_interpreter=/usr/bin/python3',
                   '-m', 'vaskflash.enclosure.firmware', '-a', arguments], env=environment)
        check(ran.returncode != 0, name + ': not failed')
        check(said in ran.stdout, name + ': does not say "%s": %s' % (said, ran.stdout[-600:]))
        check(('"changed": true' in ran.stdout) == changed, name + ': changed is not %s' % changed)
    check(not os.path.exists(os.path.join(folder, 'sandbox', 'vask-machine-state.txt')), 'bad input flashed')


def main():
    work = tempfile.mkdtemp(prefix='vaskflash-fleet-')
    try:
        collection_checks(work)
        host = package_checks(work)
        fleet_checks(work, host)
        role_checks(work, host)
        bad_input_checks(work, host)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    if failures:
        print('%d failure(s)' % len(failures))
        return 1
    print('fleet: all passed')
    return 0


if __name__ == '__main__':
    sys.exit(main())
