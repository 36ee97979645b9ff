#!/usr/bin/python3
"""Reference PDUs for the codec tests, made and read by Debian's python3-gammu.

  pdu_oracle.py vectors            named SMS-DELIVER vectors
  pdu_oracle.py random N SEED      N random valid SMS-DELIVER PDUs
  pdu_oracle.py submit HEX...      gammu's reading of SMS-SUBMIT PDUs

Deliver lines (tab-separated): name, hex PDU, gammu's coding, the text as hex of
its UTF-8 bytes, sender, service centre, YYMMDDhhmmss, concatenation reference,
part count, part number. Submit lines: coding, text hex, number, reference,
part count, part number.

gammu 1.42 reads the extension characters of the 7-bit alphabet (escape
sequences) badly: it decodes as many characters as there are septets, so each
escape leaves a NUL and then stray characters at the end of its text. The
7-bit alphabet has no NUL ('@' is septet 0), so its text is cut at the first NUL.
Its encoder writes '~' in UCS-2 as U+0001 (and reads it back as '~'), so random
UCS-2 texts leave '~' out.
"""
import binascii
import datetime
import random
import sys

import gammu

GSM_BASIC = ("@£$¥èéùìòÇ\nØø\rÅåΔ_ΦΓΛΩΠΨΣΘΞÆæßÉ !\"#¤%&'()*+,-./0123456789:;<=>?"
             "¡ABCDEFGHIJKLMNOPQRSTUVWXYZÄÖÑÜ§¿abcdefghijklmnopqrstuvwxyzäöñüà")
GSM_EXTENSION = "\f^{}\\[~]|€"


def sms(**kw):
    d = {
        'Number': '+79031234567',
        'SMSC': {'Location': 0, 'Number': '+79037011111', 'Validity': 'NA', 'Format': 'Text',
                 'Class': -1, 'DefaultNumber': '', 'Name': ''},
        'Text': 'hello', 'Coding': 'Default_No_Compression',
        'DateTime': datetime.datetime(2024, 5, 6, 7, 8, 9), 'Class': -1, 'Folder': 1,
        'Location': 0, 'InboxFolder': 1, 'State': 'UnRead', 'Type': 'Deliver', 'Memory': 'SM',
        'Name': '', 'ReplyViaSameSMSC': 0, 'MessageReference': 0, 'DeliveryStatus': 0,
        'RejectDuplicates': 0, 'ReplaceMessage': 0,
    }
    d.update(kw)
    return d


def udh8(ref, count, part):
    return {'Type': 'ConcatenatedMessages', 'Text': bytes([5, 0, 3, ref, count, part])}


def udh16(ref, count, part):
    return {'Type': 'ConcatenatedMessages16bit',
            'Text': bytes([6, 8, 4, ref >> 8, ref & 0xFF, count, part])}


def concat_of(udh):
    t = udh.get('Type')
    if t == 'ConcatenatedMessages':
        return udh['ID8bit'], udh['AllParts'], udh['PartNumber']
    if t == 'ConcatenatedMessages16bit':
        return udh['ID16bit'], udh['AllParts'], udh['PartNumber']
    return 0, 0, 0


def gammu_text(decoded):
    text = decoded['Text']
    if decoded['Coding'] == 'Default_No_Compression':
        text = text.split('\x00')[0]
    return text.encode('utf-8')


def deliver_line(name, message):
    pdu = gammu.EncodePDU(message, 'Deliver')
    got = gammu.DecodePDU(pdu, True)
    coding = got['Coding']
    if coding == '8bit':
        text = b''
    else:
        text = gammu_text(got)
    dt = got['DateTime']
    stamp = '%02d%02d%02d%02d%02d%02d' % (dt.year % 100, dt.month, dt.day, dt.hour, dt.minute, dt.second)
    ref, count, part = concat_of(got['UDH'])
    fields = [name, binascii.hexlify(pdu).decode().upper(), coding, text.hex(), got['Number'],
              got['SMSC']['Number'], stamp, str(ref), str(count), str(part)]
    return '\t'.join(fields)


def vectors():
    v = [
        ('hello_international', sms(Text='hello')),
        ('national_number', sms(Number='89031234567', Text='Balance 100.00')),
        ('alphanumeric_sender', sms(Number='MegaBank', Text='Code 1234')),
        ('alphanumeric_odd', sms(Number='Ab1 z', Text='x')),
        ('gsm_full_alphabet', sms(Text=GSM_BASIC)),
        ('gsm_extension', sms(Text='Sum: 5€ [a] {b} ~c|d \\ ^')),
        ('gsm_greek', sms(Text='ΔΦΓΛΩΠΨΣΘΞ_')),
        ('gsm_160', sms(Text='0123456789' * 16)),
        ('gsm_concat8', sms(Text='part two of three', UDH=udh8(77, 3, 2))),
        ('gsm_concat16', sms(Text='part one of two', UDH=udh16(0x1234, 2, 1))),
        ('gsm_concat8_153', sms(Text='abcdefghi' * 17, UDH=udh8(1, 2, 2))),
        ('ucs2_cyrillic', sms(Coding='Unicode_No_Compression', Text='Баланс 100 руб')),
        ('ucs2_surrogates', sms(Coding='Unicode_No_Compression', Text='A😀B𝄞')),
        ('ucs2_concat16', sms(Coding='Unicode_No_Compression', Text='Привет', UDH=udh16(0xBEEF, 5, 5))),
        ('ucs2_concat8', sms(Coding='Unicode_No_Compression', Text='Ответ', UDH=udh8(200, 2, 1))),
        ('eight_bit', sms(Coding='8bit', Text=b'\x01\x02\xff')),
    ]
    for name, message in v:
        print(deliver_line(name, message))


def random_text(rng, coding, budget):
    out = []
    if coding == 'Default_No_Compression':
        used = 0
        target = rng.randint(0, budget)
        while True:
            if rng.random() < 0.08:
                c, cost = rng.choice(GSM_EXTENSION), 2
            else:
                c, cost = rng.choice(GSM_BASIC), 1
            if used + cost > target:
                break
            out.append(c)
            used += cost
    else:
        units = 0
        target = rng.randint(0, budget // 2)
        while True:
            r = rng.random()
            if r < 0.1:
                c = chr(rng.randint(0x1F600, 0x1F64F))
            elif r < 0.5:
                c = chr(rng.randint(0x410, 0x44F))
            elif r < 0.7:
                c = chr(rng.randint(0x4E00, 0x9FFF))
            else:
                c = chr(rng.randint(0x20, 0x7D))
            cost = 2 if ord(c) >= 0x10000 else 1
            if units + cost > target:
                break
            out.append(c)
            units += cost
    return ''.join(out)


def random_number(rng):
    kind = rng.random()
    if kind < 0.4:
        return '+' + ''.join(rng.choice('0123456789') for _ in range(rng.randint(1, 15)))
    if kind < 0.7:
        return ''.join(rng.choice('0123456789') for _ in range(rng.randint(1, 15)))
    letters = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz'
    n = rng.randint(1, 11)
    s = [rng.choice(letters + '0123456789 ') for _ in range(n)]
    s[rng.randrange(n)] = rng.choice(letters)
    return ''.join(s).strip() or 'X'


def random_pdus(count, seed):
    rng = random.Random(seed)
    for i in range(count):
        coding = rng.choice(['Default_No_Compression', 'Unicode_No_Compression'])
        kind = rng.randrange(4)
        kw = {}
        header = 0
        if kind == 1:
            n = rng.randint(1, 255)
            kw['UDH'] = udh8(rng.randint(0, 255), n, rng.randint(1, n))
            header = 6
        elif kind == 2:
            n = rng.randint(1, 255)
            kw['UDH'] = udh16(rng.randint(0, 65535), n, rng.randint(1, n))
            header = 7
        if coding == 'Default_No_Compression':
            budget = 160 - (header * 8 + 6) // 7 if header else 160
        else:
            budget = 140 - header
        smsc = '+' + ''.join(rng.choice('0123456789') for _ in range(rng.randint(3, 15)))
        when = datetime.datetime(rng.randint(2000, 2049), rng.randint(1, 12), rng.randint(1, 28),
                                 rng.randint(0, 23), rng.randint(0, 59), rng.randint(0, 59))
        m = sms(Coding=coding, Text=random_text(rng, coding, budget), Number=random_number(rng),
                DateTime=when, **kw)
        m['SMSC']['Number'] = smsc
        print(deliver_line('random%d' % i, m))


def submit(pdus):
    for h in pdus:
        got = gammu.DecodePDU(binascii.unhexlify(h), True)
        ref, count, part = concat_of(got['UDH'])
        print('\t'.join([got['Coding'], gammu_text(got).hex(),
                         got['Number'], str(ref), str(count), str(part)]))


if __name__ == '__main__':
    if sys.argv[1] == 'vectors':
        vectors()
    elif sys.argv[1] == 'random':
        random_pdus(int(sys.argv[2]), int(sys.argv[3]))
    elif sys.argv[1] == 'submit':
        submit(sys.argv[2:])
