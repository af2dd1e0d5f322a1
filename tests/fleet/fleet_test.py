#!/usr/bin/env python3
"""The fleet road: the Debian package of the test build's programs, checked
and installed into a staging root, and the Ansible collection run by
ansible-playbook against six local hosts, each with its own run folder and
simulated machine.

    fleet_test.py <checkout> <test build folder>
"""
import glob
import json
import os
import pwd
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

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
    return host, deb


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

    # A package the controller does not have: one line naming it, and nothing
    # on the host changes (its run folder is not made).
    missing_run = os.path.join(work, 'role-missing')
    with open(path, 'w') as out:
        out.write(ROLE_PLAY.replace('vaskflash_deb: ""', 'vaskflash_deb: files/vaskflash_0.0_amd64.deb')
                  % {'machine': os.path.join(MACHINES, 'default.xml'), 'firmware': os.path.join(CHECKOUT, 'package'),
                     'run_dir': missing_run, 'host': host})
    ran = run(['ansible-playbook', '-i', 'localhost,', '-c', 'local', '-e', 'ansible_python_interpreter=/usr/bin/python3',
               path], env=environment)
    check(ran.returncode != 0, 'the role ran with a package the controller does not have')
    check('vaskflash_deb files/vaskflash_0.0_amd64.deb: no such file on the controller' in ran.stdout,
          'the role did not name the missing package: ' + ran.stdout[-1500:])
    check(not os.path.exists(missing_run), 'the role made the run folder though its package is missing')


# A callback of the test's own: each host's results of the firmware module, in
# the order they came, written to the file VASK_TEST_RESULTS names.
RECORDER = '''
import json
import os
from ansible.plugins.callback import CallbackBase


class CallbackModule(CallbackBase):
    CALLBACK_VERSION = 2.0
    CALLBACK_TYPE = 'aggregate'
    CALLBACK_NAME = 'record_firmware'
    CALLBACK_NEEDS_ENABLED = True

    def __init__(self):
        super(CallbackModule, self).__init__()
        self.results = {}

    def note(self, result, failed):
        if result._task.action in ('vaskflash.enclosure.firmware', 'firmware'):
            kept = dict(result._result, failed=failed)
            self.results.setdefault(result._host.get_name(), []).append(kept)

    def v2_runner_on_ok(self, result):
        self.note(result, False)

    def v2_runner_on_failed(self, result, ignore_errors=False):
        self.note(result, True)

    def v2_playbook_on_stats(self, stats):
        with open(os.environ['VASK_TEST_RESULTS'], 'w') as out:
            json.dump(self.results, out)
'''


class Sshd:
    """An sshd of the test's own on a free loopback port: its host key, its config and the key it lets in (made
    here) in `folder`; the user is whoever runs the test."""

    def __init__(self, folder):
        self.folder = folder
        self.process = None
        self.why_not = ''
        os.makedirs(folder)
        for name in ('host_key', 'client_key'):
            made = run(['ssh-keygen', '-q', '-t', 'ed25519', '-N', '', '-f', os.path.join(folder, name)])
            if made.returncode != 0:
                self.why_not = 'ssh-keygen: ' + made.stderr
                return
        shutil.copy(os.path.join(folder, 'client_key.pub'), os.path.join(folder, 'authorized_keys'))
        with socket.socket() as probe:
            probe.bind(('127.0.0.1', 0))
            self.port = probe.getsockname()[1]
        config = os.path.join(folder, 'sshd_config')
        with open(config, 'w') as out:
            out.write('Port %d\nListenAddress 127.0.0.1\nHostKey %s\nAuthorizedKeysFile %s\nPidFile %s\n'
                      'PermitRootLogin prohibit-password\nPasswordAuthentication no\n'
                      'KbdInteractiveAuthentication no\nUsePAM no\nStrictModes no\n'
                      'Subsystem sftp internal-sftp\n'
                      % (self.port, os.path.join(folder, 'host_key'), os.path.join(folder, 'authorized_keys'),
                         os.path.join(folder, 'sshd.pid')))
        sshd = shutil.which('sshd') or '/usr/sbin/sshd'
        if not os.path.exists(sshd):
            self.why_not = 'no sshd (scripts/setup.sh --real-kernel installs openssh-server)'
            return
        if os.geteuid() == 0:
            os.makedirs('/run/sshd', exist_ok=True)  # its privilege separation folder
        self.process = subprocess.Popen([sshd, '-D', '-e', '-f', config], stdout=subprocess.DEVNULL,
                                        stderr=open(os.path.join(folder, 'sshd.log'), 'w'))
        for _ in range(100):
            if self.process.poll() is not None:
                break
            with socket.socket() as probe:
                if probe.connect_ex(('127.0.0.1', self.port)) == 0:
                    return
            time.sleep(0.05)
        self.why_not = 'sshd did not start: ' + open(os.path.join(folder, 'sshd.log')).read()[-500:]
        self.stop()

    def stop(self):
        if self.process is not None and self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()

    def host_line(self, name, variables):
        user = pwd.getpwuid(os.geteuid()).pw_name
        return ('%s ansible_host=127.0.0.1 ansible_port=%d ansible_user=%s ansible_connection=ssh '
                'ansible_ssh_private_key_file=%s ansible_python_interpreter=/usr/bin/python3 '
                '"ansible_ssh_common_args=-o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null" %s'
                % (name, self.port, user, os.path.join(self.folder, 'client_key'), variables))


def readme_playbook():
    """The rolling playbook of the role's README, as written there."""
    with open(os.path.join(COLLECTION, 'roles', 'rollout', 'README.md')) as readme:
        text = readme.read()
    found = re.search(r'```yaml\n(- hosts: storage\n.*?)```', text, re.S)
    return found.group(1) if found else ''


# Four hosts over SSH, batches [1, 2] then the rest: the third fails at its
# first WRITE BUFFER, so the fourth is in a batch the stop leaves out.
SSH_HOSTS = ['ssh1', 'ssh2', 'ssh3-failing', 'ssh4']


def ssh_checks(work, deb, staged_host):
    """The role's README playbook over SSH, with become: check mode on fresh hosts, the rollout installing the
    package it copies, the stop at the failing batch, a second rollout, and the summary callback's lines."""
    folder = os.path.join(work, 'ssh')
    sshd = Sshd(os.path.join(folder, 'sshd'))
    if sshd.why_not:
        check(False, 'the SSH cases cannot run: ' + sshd.why_not)
        return
    try:
        ssh_rollout(work, folder, sshd, deb, staged_host)
    finally:
        sshd.stop()


def installed_vaskflash():
    return run(['dpkg-query', '-W', '-f=${Status} ${Version}', 'vaskflash']).stdout


def ssh_rollout(work, folder, sshd, deb, staged_host):
    playbook = readme_playbook()
    check('vaskflash.enclosure.rollout' in playbook and 'serial: [1, 2]' in playbook,
          'the role\'s README has no rolling playbook: ' + playbook)
    # The play as the README gives it, each host's simulated machine through
    # the play's environment.
    playbook = playbook.replace('  become: true\n', '  become: true\n  environment:\n'
                                '    VASK_MACHINE: "{{ machine }}"\n    VASK_VIRTUAL_TIME: "1"\n')
    books = os.path.join(folder, 'playbooks')
    os.makedirs(os.path.join(books, 'files', 'firmware'))
    shutil.copytree(os.path.join(CHECKOUT, 'package'), os.path.join(books, 'files', 'firmware', 'vk00042'))
    named = re.search(r'vaskflash_deb: files/(\S+)', playbook)
    check(named is not None, 'the README playbook names no package under files/')
    if named is None:
        return
    shutil.copy(deb, os.path.join(books, 'files', named.group(1)))
    with open(os.path.join(books, 'site.yml'), 'w') as out:
        out.write(playbook)

    # The package is installed for real only as root, and only when the
    # machine has none of its own (the test removes what it installed).
    extra = []
    apt = os.geteuid() == 0 and 'install ok installed' not in installed_vaskflash()
    if not apt:
        print('SKIPPED the SSH rollout\'s package install: %s; the hosts run the staged programs'
              % ('vaskflash is installed on this machine already' if os.geteuid() == 0 else
                 'not run as root (become and apt need it)'), flush=True)
        extra = ['-e', 'vaskflash_deb=', '-e', 'vaskflash_executable=' + staged_host, '-e', 'ansible_become=false']

    download = first_download(work, staged_host)
    machines = {}
    lines = []
    for name in SSH_HOSTS:
        machine = os.path.join(MACHINES, 'default.xml')
        if 'failing' in name:
            machine = os.path.join(folder, name + '.xml')
            with open(machine, 'w') as description:
                description.write('<machine base="default"><request-fault request="%d" kind="check-condition"/>'
                                  '</machine>\n' % download)
        machines[name] = machine
        lines.append(sshd.host_line(name, 'vaskflash_run_dir=%s vaskflash_platform=sim machine=%s'
                                    % (os.path.join(folder, 'runs', name), machine)))
    inventory = os.path.join(folder, 'inventory.ini')
    with open(inventory, 'w') as out:
        out.write('[storage]\n' + '\n'.join(lines) + '\n')
    plugins = os.path.join(folder, 'callbacks')
    os.makedirs(plugins)
    with open(os.path.join(plugins, 'record_firmware.py'), 'w') as out:
        out.write(RECORDER)

    def rollout(name, options=()):
        environment = ansible_environment(work)
        results = os.path.join(folder, name + '.json')
        environment.update({'ANSIBLE_CALLBACK_PLUGINS': plugins, 'VASK_TEST_RESULTS': results, 'ANSIBLE_PIPELINING': '1',
                            'ANSIBLE_CALLBACKS_ENABLED': 'record_firmware,vaskflash.enclosure.rollout_summary'})
        ran = run(['ansible-playbook', '-i', inventory, 'site.yml'] + extra + list(options), cwd=books,
                  env=environment)
        recorded = {}
        if os.path.exists(results):
            with open(results) as kept:
                recorded = json.load(kept)
        summary = ran.stdout[ran.stdout.rfind('VASKFLASH ROLLOUT SUMMARY'):] if 'VASKFLASH ROLLOUT SUMMARY' in \
            ran.stdout else ''
        return ran, recorded, summary

    def summary_line(summary, name):
        found = re.search(r'^%s: .*$' % re.escape(name), summary, re.M)
        return found.group(0) if found else ''

    try:
        # Check mode on fresh hosts: nothing installed, no run folder, and
        # each says what it would flash.
        temporary = set(glob.glob('/tmp/vaskflash-check-*'))
        ran, checked, summary = rollout('check', ['--check', '--diff'])
        check(ran.returncode == 0, 'SSH check mode failed: ' + ran.stdout[-3000:])
        for name in SSH_HOSTS:
            results = checked.get(name, [])
            check(len(results) == 1, '%s: check mode gave %d firmware results' % (name, len(results)))
            products = sorted(d['product'] for d in (results[-1]['devices'] if results else []) if d.get('would_flash'))
            check(products == ['SEP-PRODUCT-01', 'SEP-PRODUCT-02', 'SEP-PRODUCT-20'],
                  '%s: check mode would flash %s' % (name, products))
            check(results and results[-1].get('changed') is True, name + ': check mode is not changed')
            check(not os.path.exists(os.path.join(folder, 'runs', name)), name + ': check mode made its run folder')
            check('check mode: 3 of 3 products would be flashed' in summary_line(summary, name),
                  name + ': the summary in check mode: ' + summary_line(summary, name))
        if apt:
            check('install ok installed' not in installed_vaskflash(), 'check mode installed the package')
            check('would be installed (none is)' in ran.stdout, 'check mode did not say the package would be installed')
        check('+++ after' in ran.stdout, 'SSH diff mode showed no versions')
        left = set(glob.glob('/tmp/vaskflash-check-*')) - temporary
        check(not left, 'check mode left its folders: %s' % sorted(left))

        # The rollout: the canary, then the batch with the failing host,
        # where it stops; the last batch is never reached.
        ran, rolled, summary = rollout('rollout')
        check(ran.returncode != 0, 'the SSH rollout passed beside a failing host')
        if apt:
            check('install ok installed 2.70.8' in installed_vaskflash(), 'the rollout did not install the package')
            check(os.path.isfile('/var/cache/vaskflash/' + os.path.basename(deb)), 'the package was not copied to '
                  'the host\'s cache')
        for name in ('ssh1', 'ssh2'):
            results = rolled.get(name, [])
            check(results and results[-1].get('changed') is True and not results[-1].get('failed'),
                  name + ': not flashed: ' + (results[-1].get('msg', '') if results else 'no result'))
            state = os.path.join(folder, 'runs', name, 'sandbox', 'vask-machine-state.txt')
            check(os.path.isfile(state) and ' 2.00\n' in open(state).read(), name + ': its machine is not at 2.00')
            check('7 updated, 0 failed, 0 possibly changed; a reboot is still needed (3 devices)'
                  in summary_line(summary, name), name + ': the summary: ' + summary_line(summary, name))
        failing = rolled.get('ssh3-failing', [])
        check(failing and failing[-1].get('failed') is True, 'ssh3-failing: not failed')
        check(' failed, ' in summary_line(summary, 'ssh3-failing') and '(exit ' in summary_line(summary, 'ssh3-failing'),
              'ssh3-failing: the summary: ' + summary_line(summary, 'ssh3-failing'))
        check('ssh4' not in rolled, 'ssh4: flashed after the failing batch')
        check(not os.path.exists(os.path.join(folder, 'runs', 'ssh4')), 'ssh4: touched after the failing batch')
        check(summary_line(summary, 'ssh4') == 'ssh4: not reached', 'ssh4: the summary: ' + summary_line(summary, 'ssh4'))
        print('the rollout\'s summary:\n' + summary, flush=True)

        # Again: nothing changes on the hosts that succeeded.
        ran, again, summary = rollout('again')
        for name in ('ssh1', 'ssh2'):
            results = again.get(name, [])
            check(results and results[-1].get('changed') is False, name + ': the second rollout changed something: '
                  + (results[-1].get('msg', '') if results else 'no result'))
            check('0 updated, 0 failed, 0 possibly changed; no reboot needed' in summary_line(summary, name),
                  name + ': the second summary: ' + summary_line(summary, name))
        check('Install the vaskflash package' not in ran.stdout or not apt or
              re.search(r'TASK \[vaskflash\.enclosure\.rollout : Install the vaskflash package\][^\n]*\n'
                        r'(?:ok: [^\n]*\n)+', ran.stdout) is not None,
              'the second rollout installed the package again: ' + ran.stdout[-2000:])
    finally:
        if apt and 'install ok installed' in installed_vaskflash():
            removed = run(['dpkg', '--purge', 'vaskflash'])
            check(removed.returncode == 0, 'dpkg --purge vaskflash: ' + removed.stderr)
            shutil.rmtree('/var/cache/vaskflash', ignore_errors=True)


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
        started = time.time()
        collection_checks(work)
        host, deb = package_checks(work)
        print('the collection and the package: %.0f s' % (time.time() - started), flush=True)
        started = time.time()
        fleet_checks(work, host)
        print('six local hosts: %.0f s' % (time.time() - started), flush=True)
        started = time.time()
        ssh_checks(work, deb, host)
        print('four hosts over SSH: %.0f s' % (time.time() - started), flush=True)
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
