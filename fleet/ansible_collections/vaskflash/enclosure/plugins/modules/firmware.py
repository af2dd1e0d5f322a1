#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright: 2026 vaskflash developers
from __future__ import absolute_import, division, print_function
__metaclass__ = type

DOCUMENTATION = r'''
---
module: firmware
short_description: Bring a host's enclosure processors to a firmware package's version
version_added: "2.70.8"
description:
  - Runs C(vaskflash-host --json) on the managed host, in the firmware package's folder, and turns the JSON
    document it writes into the task's result.
  - The package's folder is also the run's state folder; the host writes its component log (under
    C(sandbox/c/vlmsystem/log), which the module makes when it is missing), its debug log and, on the
    simulated machine, the machine's state there.
  - The task fails when the host exits 1 (failed), 2 (usage error), 4 (partial), 5 (set-up error) or is ended
    by a signal. A run that changed a device, or may have, is C(changed), a partial one included.
  - In check mode only the host's query (C(-q), with the options that widen what is flashed) runs; no device
    changes, and C(devices) lists each product found with the version it runs, the package's, and whether a
    run with the same options would flash it, as the host decides it (its document's C(would_flash)); the
    task is C(changed) when a run would flash one.
  - Settings of a simulated machine (C(VASK_MACHINE), C(VASK_VIRTUAL_TIME)) go to the host through the task's
    C(environment).
options:
  package:
    description:
      - The firmware package's folder on the managed host, holding C(Config.xml) and the images it names.
    type: path
    required: true
  platform:
    description:
      - C(linux) reaches the devices the Linux kernel shows (the processors through their sg nodes);
        C(sim) runs on the simulated machine.
    type: str
    choices: [linux, sim]
    default: linux
  executable:
    description:
      - The host program.
    type: path
    default: /usr/bin/vaskflash-host
  library:
    description:
      - The component library the host loads (C(VASK_LIBRARY)). By default the C(libvaskflash.so) beside the
        program the executable is, links followed.
    type: path
  force:
    description:
      - Flash every supported processor whatever the install status (the host's C(-f)).
    type: bool
    default: false
  downgrade:
    description:
      - Allow a downgrade to the package's version (the host's C(-g)).
    type: bool
    default: false
  reflash:
    description:
      - Flash a processor that runs the package's version already (the host's C(-e)).
    type: bool
    default: false
attributes:
  check_mode:
    support: full
    description: Only the host's query runs.
  diff_mode:
    support: full
    description: Each device's version before and after.
notes:
  - The host takes the machine's lock for its run; a second run on the same host at the same time is refused
    (exit 1).
seealso:
  - name: vaskflash-host(1)
    description: The host's options and exit statuses.
    link: https://example.org/vaskflash/vaskflash-host.1
author:
  - vaskflash developers (@vaskflash)
'''

EXAMPLES = r'''
- name: Flash the enclosure processors that are out of date
  vaskflash.enclosure.firmware:
    package: /var/lib/vaskflash/package
  register: flashed

- name: Say which would be flashed, changing nothing
  vaskflash.enclosure.firmware:
    package: /var/lib/vaskflash/package
  check_mode: true

- name: On a simulated machine, downgrades allowed
  vaskflash.enclosure.firmware:
    package: /srv/vaskflash/run
    platform: sim
    downgrade: true
  environment:
    VASK_MACHINE: /srv/vaskflash/machine.xml
    VASK_VIRTUAL_TIME: "1"
'''

RETURN = r'''
result:
  description: The host's result word (its C(Result:) line), e.g. C(updated), C(nothing-to-do),
    C(updated-reboot-required), C(partial), C(failed), C(setup-error); C(discovered) in check mode.
  returned: always, once the host wrote its document
  type: str
  sample: updated-reboot-required
exit_status:
  description: The host's exit status (0, 3 success; 1, 2, 4, 5 failure; 128+N ended by signal N, as a shell
    shows it).
  returned: always, once the host ran
  type: int
  sample: 3
devices:
  description:
    - The document's C(devices) as it is, one per device the run acted on, with C(kind), C(product), C(place),
      C(unique_id), C(before), C(target), C(after), C(outcome) (C(updated), C(downgraded), C(unchanged),
      C(failed), C(possibly_changed)), C(cause) and C(reboot_required).
    - In check mode, one per product found, with C(product), C(before) (the version it runs), C(target) (the
      package's, null when the package does not name the product) and C(would_flash) (the host's decision for a
      run with the task's options).
  returned: always, once the host wrote its document
  type: list
  elements: dict
  sample:
    - kind: processor
      product: SEP-PRODUCT-01
      place: port 1I, box 3
      unique_id: "AC:2145880040,S:19"
      before: "1.40"
      target: "2.00"
      after: "2.00"
      outcome: updated
      cause: null
      reboot_required: false
reboot_required:
  description: Whether a reboot activates firmware the run flashed.
  returned: always, once the host wrote its document
  type: bool
  sample: true
reboot_required_devices:
  description: How many devices' new firmware waits for a reboot (the document's C(reboot_required_devices));
    null when the host could not tell.
  returned: always, once the host wrote its document
  type: int
  sample: 3
document:
  description: The host's whole JSON document.
  returned: always, once the host wrote its document
  type: dict
msg:
  description: What happened, in one line; a failed device is named with its place and cause.
  returned: always
  type: str
  sample: "updated-reboot-required (exit 3): 7 updated, 3 active after reboot"
'''

import json
import os

from ansible.module_utils.basic import AnsibleModule

SUCCESS = (0, 3)
# Statuses of a run refused before it started: nothing ran.
REFUSED = (2, 5)
CHANGED_OUTCOMES = ('updated', 'downgraded', 'possibly_changed')
LOG_FOLDER = os.path.join('sandbox', 'c', 'vlmsystem', 'log')
WIDENING = (('force', '-f'), ('downgrade', '-g'), ('reflash', '-e'))


def host_command(params, check_mode):
    """The host's argument vector: the query alone in check mode, with the same options, so that the host
    decides what a real run would flash."""
    command = [params['executable'], '--json', '--platform=%s' % params['platform']]
    if check_mode:
        command.append('-q')
    return command + [flag for option, flag in WIDENING if params[option]]


def exit_status(status):
    """The host's exit status as a shell gives it: run_command's -N for an end by signal N is 128+N."""
    return 128 - status if status < 0 else status


def device_name(device):
    place = device.get('place')
    name = '%s %s' % (device.get('kind') or 'device', device.get('product') or '?')
    return '%s (%s)' % (name, place) if place else name


def summary(document, devices):
    counts = {}
    for device in devices:
        outcome = device.get('outcome') or 'unknown'
        counts[outcome] = counts.get(outcome, 0) + 1
    parts = ['%d %s' % (counts[outcome], outcome.replace('_', ' ')) for outcome in sorted(counts)]
    waiting = document.get('reboot_required_devices')
    if waiting:
        parts.append('%d active after reboot' % waiting)
    failed = [device for device in devices if device.get('outcome') in ('failed', 'possibly_changed')]
    for device in failed:
        parts.append('%s %s: %s' % (device_name(device), device.get('outcome').replace('_', ' '),
                                    device.get('cause') or 'no cause given'))
    if document.get('error'):
        parts.append(document['error'])
    if not document.get('device_list_whole', True) and document.get('device_list_note'):
        parts.append('device list incomplete: %s' % document['device_list_note'])
    return '; '.join(parts) if parts else 'no device acted on'


def diff_of(devices, check_mode):
    before = []
    after = []
    for device in devices:
        name = device_name(device)
        before.append('%s: %s' % (name, device.get('before')))
        if check_mode:
            after.append('%s: %s' % (name, device.get('target') if device.get('would_flash') else device.get('before')))
        else:
            after.append('%s: %s' % (name, device.get('after')))
    return {'before': '\n'.join(before) + '\n' if before else '', 'after': '\n'.join(after) + '\n' if after else ''}


def checked_products(document):
    """Check mode's devices: each product the query found, with the host's decision for a real run."""
    devices = []
    for found in document.get('versions_found') or []:
        devices.append({'kind': 'product', 'product': found.get('name'), 'before': found.get('version'),
                        'target': found.get('package_version'), 'would_flash': found.get('would_flash') is True})
    return devices


def result_of(check_mode, diff, status, out, err):
    """What the task says of a run of the host: (failed, the result's keys). `status` is run_command's."""
    status = exit_status(status)
    # A run whose document is missing or unreadable may have changed devices
    # (outside check mode): it is never reported unchanged.
    unread = not check_mode
    if not out.strip():
        last = (err.strip().splitlines() or ['nothing said'])[-1]
        return True, dict(msg='the host wrote no document (exit %d): %s' % (status, last), changed=unread,
                          exit_status=status, stderr=err)
    try:
        document = json.loads(out)
    except ValueError as error:
        return True, dict(msg='the host\'s document does not parse (exit %d): %s' % (status, error),
                          changed=unread, exit_status=status, stdout=out, stderr=err)
    if not isinstance(document, dict):
        return True, dict(msg='the host\'s document is not an object (exit %d)' % status, changed=unread,
                          exit_status=status, stdout=out, stderr=err)

    result_word = document.get('result')
    devices = document.get('devices') or []
    waiting = document.get('reboot_required_devices')
    if check_mode:
        devices = checked_products(document)
        # As check mode says it: changed when a run would change something.
        changed = any(device['would_flash'] for device in devices)
        message = '%s (exit %d, check mode): %d of %d products would be flashed' % (
            result_word, status, sum(1 for device in devices if device['would_flash']), len(devices))
    else:
        changed = (status == 4 or any(device.get('outcome') in CHANGED_OUTCOMES for device in devices) or
                   (not document.get('device_list_whole', True) and status not in REFUSED))
        message = '%s (exit %d): %s' % (result_word, status, summary(document, devices))
    result = dict(
        changed=changed,
        result=result_word,
        exit_status=status,
        devices=devices,
        reboot_required=status == 3 or bool(waiting),
        reboot_required_devices=waiting,
        document=document,
        msg=message,
    )
    if diff:
        result['diff'] = diff_of(devices, check_mode)
    failed = status not in SUCCESS
    if failed:
        result['stderr'] = err
    return failed, result


def main():
    module = AnsibleModule(
        argument_spec=dict(
            package=dict(type='path', required=True),
            platform=dict(type='str', choices=['linux', 'sim'], default='linux'),
            executable=dict(type='path', default='/usr/bin/vaskflash-host'),
            library=dict(type='path'),
            force=dict(type='bool', default=False),
            downgrade=dict(type='bool', default=False),
            reflash=dict(type='bool', default=False),
        ),
        supports_check_mode=True,
    )
    params = module.params
    package = params['package']
    executable = params['executable']
    config = os.path.join(package, 'Config.xml')
    if not os.path.isdir(package):
        module.fail_json(msg='the firmware package %s is not a folder: nothing was flashed' % package)
    if not os.path.isfile(config):
        module.fail_json(msg='the firmware package %s has no Config.xml: nothing was flashed' % package)
    if not (os.path.isfile(executable) and os.access(executable, os.X_OK)):
        module.fail_json(msg='the host program %s is missing or not executable: nothing was flashed' % executable)
    library = params['library'] or os.path.join(os.path.dirname(os.path.realpath(executable)), 'libvaskflash.so')
    if not os.path.isfile(library):
        module.fail_json(msg='the component library %s is missing: nothing was flashed' % library)

    try:
        os.makedirs(os.path.join(package, LOG_FOLDER), exist_ok=True)
    except OSError as error:
        module.fail_json(msg='the run folder %s cannot hold the component log: %s' % (package, error))

    status, out, err = module.run_command(host_command(params, module.check_mode), cwd=package,
                                          environ_update={'VASK_LIBRARY': library})
    failed, result = result_of(module.check_mode, module._diff, status, out, err)
    if failed:
        module.fail_json(**result)
    module.exit_json(**result)


if __name__ == '__main__':
    main()
