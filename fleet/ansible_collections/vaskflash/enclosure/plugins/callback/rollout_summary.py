# -*- coding: utf-8 -*-
# Copyright: 2026 vaskflash developers
from __future__ import absolute_import, division, print_function
__metaclass__ = type

DOCUMENTATION = r'''
name: rollout_summary
type: aggregate
short_description: Where the fleet stands at the end of a vaskflash rollout
version_added: "2.70.8"
description:
  - At the end of the playbook, after a stop by C(max_fail_percentage) or a failed batch too, prints one line per
    host of its plays (every batch of a serial play, C(--limit) kept), from the results of
    C(vaskflash.enclosure.firmware), which the C(vaskflash.enclosure.rollout) role runs (the host's own document,
    never its prose).
  - A host that ran the module says how many of its devices were updated (downgraded ones among them), failed
    and possibly changed, and whether a reboot is still needed to run new firmware; in check mode, how many of
    the products found a rollout would flash.
  - A host that failed before it reached the module names the task and its message; a host the stop left out
    says C(not reached); one Ansible could not reach says C(unreachable).
requirements:
  - enable it with C(callbacks_enabled = vaskflash.enclosure.rollout_summary) in ansible.cfg's C([defaults]), or
    C(ANSIBLE_CALLBACKS_ENABLED=vaskflash.enclosure.rollout_summary)
'''

from ansible.plugins.callback import CallbackBase

MODULES = ('vaskflash.enclosure.firmware', 'firmware')


class CallbackModule(CallbackBase):
    CALLBACK_VERSION = 2.0
    CALLBACK_TYPE = 'aggregate'
    CALLBACK_NAME = 'vaskflash.enclosure.rollout_summary'
    CALLBACK_NEEDS_ENABLED = True

    def __init__(self):
        super(CallbackModule, self).__init__()
        self._plays = []  # (play name, [host names]) in the order they ran
        self._flashed = {}  # host -> the module's last result, with 'failed'
        self._stopped = {}  # host -> (task, message) of a failure before the module
        self._unreachable = {}  # host -> message

    def v2_playbook_on_play_start(self, play):
        try:
            # Every host of the play, whichever batch of a serial play starts now
            # (a batch restricts the inventory to itself; a --limit still holds).
            inventory = play.get_variable_manager()._inventory
            hosts = [host.name for host in inventory.get_hosts(play.hosts, ignore_restrictions=True)]
        except Exception:
            hosts = []
        self._plays.append((play.get_name(), hosts))

    def _note(self, result, failed):
        name = result._host.get_name()
        if result._task.action in MODULES:
            outcome = dict(result._result)
            outcome['failed'] = failed
            self._flashed[name] = outcome
            self._stopped.pop(name, None)
        elif failed and name not in self._flashed:
            self._stopped[name] = (result._task.get_name(), result._result.get('msg', ''))

    def v2_runner_on_ok(self, result):
        self._note(result, False)

    def v2_runner_on_failed(self, result, ignore_errors=False):
        self._note(result, not ignore_errors)

    def v2_runner_on_unreachable(self, result):
        self._unreachable[result._host.get_name()] = result._result.get('msg', '')

    @staticmethod
    def line(name, outcome):
        devices = outcome.get('devices') or []
        if any('would_flash' in device for device in devices):
            would = sum(1 for device in devices if device.get('would_flash'))
            return '%s: check mode: %d of %d products would be flashed%s' % (
                name, would, len(devices), '' if not outcome.get('failed') else ' (failed: %s)' % outcome.get('msg'))
        count = {}
        for device in devices:
            count[device.get('outcome')] = count.get(device.get('outcome'), 0) + 1
        updated = count.get('updated', 0) + count.get('downgraded', 0)
        text = '%s: %d updated%s, %d failed, %d possibly changed' % (
            name, updated, ' (%d downgraded)' % count['downgraded'] if count.get('downgraded') else '',
            count.get('failed', 0), count.get('possibly_changed', 0))
        if 'exit_status' not in outcome:
            text += '; the host gave no result: %s' % outcome.get('msg', '')
        elif outcome.get('reboot_required'):
            waiting = outcome.get('reboot_required_devices')
            text += '; a reboot is still needed%s' % (' (%d devices)' % waiting if waiting else '')
        else:
            text += '; no reboot needed'
        if outcome.get('failed'):
            text += '; %s (exit %s)' % (outcome.get('result') or 'failed', outcome.get('exit_status'))
        return text

    def v2_playbook_on_stats(self, stats):
        lines = []
        seen = set()
        for _, hosts in self._plays:
            for name in hosts:
                if name in seen:
                    continue
                seen.add(name)
                if name in self._flashed:
                    lines.append(self.line(name, self._flashed[name]))
                elif name in self._unreachable:
                    lines.append('%s: unreachable: %s' % (name, self._unreachable[name]))
                elif name in self._stopped:
                    task, message = self._stopped[name]
                    lines.append('%s: not flashed: "%s" failed: %s' % (name, task, message))
                else:
                    lines.append('%s: not reached' % name)
        if not lines:
            return
        self._display.banner('VASKFLASH ROLLOUT SUMMARY')
        for text in lines:
            self._display.display(text)
