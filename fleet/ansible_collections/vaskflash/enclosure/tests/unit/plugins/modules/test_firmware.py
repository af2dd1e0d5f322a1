# -*- coding: utf-8 -*-
# Copyright: 2026 vaskflash developers
"""The firmware module's decisions, from the options and the host's document: what the task says (failed,
changed, the result's keys) and the host's argument vector. Run with the collection's folder's parent on the
module path: python3 -m unittest discover -s tests/unit -t <ansible_collections' parent>."""
from __future__ import absolute_import, division, print_function
__metaclass__ = type

import json
import os
import tempfile
import unittest
from unittest import mock

from ansible.module_utils import basic
from ansible.module_utils.common.text.converters import to_bytes

from ansible_collections.vaskflash.enclosure.plugins.modules import firmware


def device(outcome, product='SEP-PRODUCT-01', place='port 1E, box 2', cause=None):
    return {'kind': 'processor', 'product': product, 'place': place, 'unique_id': 'AC:1,S:1', 'before': '1.40',
            'target': '2.00', 'after': '2.00' if outcome == 'updated' else '1.40', 'outcome': outcome,
            'cause': cause, 'reboot_required': False}


def document(result, status, devices=(), whole=True, **keys):
    text = {'schema_version': 1, 'result': result, 'exit_status': status, 'error': None, 'machine': 'default',
            'install_status': 2, 'install_returned': 2, 'versions_found': [], 'cut_short': False,
            'device_list_whole': whole, 'device_list_note': None if whole else 'cut',
            'reboot_required_devices': 0, 'devices': list(devices)}
    text.update(keys)
    return json.dumps(text)


def found(name, version, package_version, would_flash):
    return {'name': name, 'version': version, 'package_version': package_version, 'would_flash': would_flash}


class Results(unittest.TestCase):
    """A run's document and exit status in, the task's failed and changed out."""

    # name, run_command's status, the document, failed, changed, the exit status the task gives.
    CASES = [
        ('nothing to do', 0, document('nothing-to-do', 0), False, False, 0),
        ('updated', 3, document('updated-reboot-required', 3, [device('updated')]), False, True, 3),
        ('failed, nothing reached a device', 1, document('failed', 1, [device('failed', cause='no answer')]),
         True, False, 1),
        # A download cut: the processor may run either image.
        ('failed, one possibly changed', 1, document('failed', 1, [device('possibly_changed', cause='cut')]),
         True, True, 1),
        ('partial', 4, document('partial', 4, [device('updated'), device('failed')]), True, True, 4),
        # Refused before anything ran: its list is not whole, and nothing changed.
        ('set-up error', 5, document('setup-error', 5, whole=False, error='cannot lock this machine'),
         True, False, 5),
        ('usage error', 2, document('usage-error', 2, whole=False), True, False, 2),
        # A second stop ended the run: a processor may be left mid-download.
        ('ended by SIGTERM', -15, document('forced-end', 143, [device('updated')], whole=False, cut_short=True),
         True, True, 143),
        ('ended by SIGINT, nothing said yet', -2, document('forced-end', 130, whole=False, cut_short=True),
         True, True, 130),
    ]

    def test_each_run(self):
        for name, status, out, failed, changed, shown in self.CASES:
            with self.subTest(name):
                was_failed, result = firmware.result_of(False, False, status, out, 'said on stderr')
                self.assertEqual(was_failed, failed)
                self.assertEqual(result['changed'], changed)
                self.assertEqual(result['exit_status'], shown)
                self.assertEqual(result['document'], json.loads(out))

    def test_a_failed_device_is_named_with_its_place_and_cause(self):
        out = document('failed', 1, [device('failed', place='port 1I, box 3', cause='failure: Invalid ROM image')])
        _, result = firmware.result_of(False, False, 1, out, '')
        self.assertIn('processor SEP-PRODUCT-01 (port 1I, box 3) failed: failure: Invalid ROM image', result['msg'])

    def test_no_document_is_never_unchanged_outside_check_mode(self):
        for check_mode in (False, True):
            for out, said in (('', 'wrote no document'), ('{not json', 'does not parse'), ('[1]', 'not an object')):
                with self.subTest(check_mode=check_mode, out=out):
                    failed, result = firmware.result_of(check_mode, False, 0, out, 'last line')
                    self.assertTrue(failed)
                    self.assertIn(said, result['msg'])
                    self.assertEqual(result['changed'], not check_mode)

    def test_check_mode_takes_the_hosts_decision(self):
        versions = [found('SEP-PRODUCT-01', '2.00', '2.0', False), found('SEP-PRODUCT-02', '1.9', '1.10', True),
                    found('SEP-PRODUCT-77', '1.00', None, False)]
        out = document('discovered', 0, versions_found=versions)
        failed, result = firmware.result_of(True, True, 0, out, '')
        self.assertFalse(failed)
        self.assertTrue(result['changed'])
        self.assertEqual([(d['product'], d['before'], d['target'], d['would_flash']) for d in result['devices']],
                         [('SEP-PRODUCT-01', '2.00', '2.0', False), ('SEP-PRODUCT-02', '1.9', '1.10', True),
                          ('SEP-PRODUCT-77', '1.00', None, False)])
        self.assertIn('SEP-PRODUCT-02: 1.10', result['diff']['after'])
        self.assertIn('SEP-PRODUCT-01: 2.00', result['diff']['after'])
        nothing = document('discovered', 0, versions_found=[found('SEP-PRODUCT-01', '2.00', '2.00', False)])
        self.assertFalse(firmware.result_of(True, False, 0, nothing, '')[1]['changed'])


class Arguments(unittest.TestCase):
    """The options in, the host's argument vector out: a real run and check mode pass the same widening options."""

    def params(self, **options):
        params = {'executable': '/usr/bin/vaskflash-host', 'platform': 'linux', 'force': False, 'downgrade': False,
                  'reflash': False}
        params.update(options)
        return params

    def test_each_option(self):
        base = ['/usr/bin/vaskflash-host', '--json', '--platform=linux']
        cases = [
            ({}, []),
            ({'force': True}, ['-f']),
            ({'downgrade': True}, ['-g']),
            ({'reflash': True}, ['-e']),
            ({'force': True, 'downgrade': True, 'reflash': True}, ['-f', '-g', '-e']),
        ]
        for options, flags in cases:
            with self.subTest(options):
                self.assertEqual(firmware.host_command(self.params(**options), False), base + flags)
                self.assertEqual(firmware.host_command(self.params(**options), True), base + ['-q'] + flags)
        self.assertEqual(firmware.host_command(self.params(platform='sim'), False)[2], '--platform=sim')


class Exited(Exception):
    pass


class Module(unittest.TestCase):
    """The module as Ansible runs it: its arguments in, run_command's vector and the task's end out."""

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix='vaskflash-unit-')
        with open(os.path.join(self.folder, 'Config.xml'), 'w') as config:
            config.write('<Devices/>\n')
        self.host = os.path.join(self.folder, 'vaskflash-host')
        with open(self.host, 'w') as program:
            program.write('#!/bin/sh\n')
        os.chmod(self.host, 0o755)
        open(os.path.join(self.folder, 'libvaskflash.so'), 'w').close()

    def tearDown(self):
        for folder, names, files in os.walk(self.folder, topdown=False):
            for name in files:
                os.remove(os.path.join(folder, name))
            for name in names:
                os.rmdir(os.path.join(folder, name))
        os.rmdir(self.folder)

    def run_module(self, arguments, status, out, check_mode=False):
        arguments = dict(arguments, package=self.folder, executable=self.host, _ansible_check_mode=check_mode)
        ended = {}

        def exit_json(module, **result):
            ended.update(result, failed=False)
            raise Exited()

        def fail_json(module, **result):
            ended.update(result, failed=True)
            raise Exited()

        calls = []

        def run_command(module, command, **options):
            calls.append((command, options))
            return status, out, ''

        with mock.patch.object(basic, '_ANSIBLE_ARGS', to_bytes(json.dumps({'ANSIBLE_MODULE_ARGS': arguments}))), \
                mock.patch.object(basic.AnsibleModule, 'exit_json', exit_json), \
                mock.patch.object(basic.AnsibleModule, 'fail_json', fail_json), \
                mock.patch.object(basic.AnsibleModule, 'run_command', run_command):
            with self.assertRaises(Exited):
                firmware.main()
        return ended, calls

    def test_a_rollback_passes_downgrade(self):
        ended, calls = self.run_module({'platform': 'sim', 'downgrade': True}, 3,
                                       document('updated', 3, [device('downgraded')]))
        self.assertEqual(calls[0][0], [self.host, '--json', '--platform=sim', '-g'])
        self.assertEqual(calls[0][1]['cwd'], self.folder)
        self.assertEqual(calls[0][1]['environ_update'], {'VASK_LIBRARY': os.path.join(self.folder, 'libvaskflash.so')})
        self.assertFalse(ended['failed'])
        self.assertTrue(ended['changed'])

    def test_check_mode_runs_the_query_with_the_options(self):
        out = document('discovered', 0, versions_found=[found('SEP-PRODUCT-01', '2.00', '2.00', True)])
        ended, calls = self.run_module({'platform': 'sim', 'reflash': True}, 0, out, check_mode=True)
        self.assertEqual(calls[0][0], [self.host, '--json', '--platform=sim', '-q', '-e'])
        self.assertTrue(ended['changed'])
        self.assertEqual(ended['devices'][0]['would_flash'], True)

    def test_an_end_by_a_signal_fails_the_task(self):
        ended, _ = self.run_module({'platform': 'sim'}, -15,
                                   document('forced-end', 143, [device('possibly_changed')], whole=False))
        self.assertTrue(ended['failed'])
        self.assertEqual(ended['exit_status'], 143)
        self.assertTrue(ended['changed'])


if __name__ == '__main__':
    unittest.main()
