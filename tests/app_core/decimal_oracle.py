#!/usr/bin/python3
"""Checks decimal-text results against Python's decimal module.

Reads one case per line on standard input, tab-separated:
    operation, its operands..., the status the program gave, its result text(s)
Status is one of ok, range, zero, space, arg. Prints every mismatch (at most 30)
and a summary line; exits 1 when anything differs.

Rounding: half away from zero (ROUND_HALF_UP) where a result is rounded, cut
toward zero (ROUND_DOWN) where it is cut. Divisions run in a ROUND_DOWN context
of 200 digits before the final quantize, so no double rounding can move a result.
"""
import sys
from decimal import Decimal, localcontext, ROUND_DOWN, ROUND_HALF_UP

MAX = 2**63 - 1
WORK = 35


def decimals(t):
    i = t.find('.')
    return 0 if i < 0 else len(t) - i - 1


def step(d):
    return Decimal(1).scaleb(-d)


def text(v, d, keep_negative_zero=False):
    q = v.quantize(step(d))
    s = format(q, 'f')
    if q == 0 and not keep_negative_zero:
        s = s.lstrip('-')
    return s


def fits(v, d):
    return abs(int(v.scaleb(d))) <= MAX


def aligned(t, d):
    """The operand at d decimals as the work buffer holds it; None when it does not fit."""
    chars = len(t) - (1 if '.' in t else 0) + (d - decimals(t))
    if len(t) > WORK or chars > WORK:
        return None
    v = int(Decimal(t).scaleb(d))
    return v if abs(v) <= MAX else None


def integer(t):
    """A clean decimal text read as the integer of its digits."""
    return int(Decimal(t).scaleb(decimals(t)))


def cut(x, y):
    with localcontext() as c:
        c.rounding = ROUND_DOWN
        return x / y


def two_operand(op, a, b):
    d = max(decimals(a), decimals(b))
    va, vb = aligned(a, d), aligned(b, d)
    if op == 'mul':
        d = decimals(a) + decimals(b)
        r = Decimal(a) * Decimal(b)
        return ('ok', text(r, d)) if fits(r, d) else ('range', None)
    if va is None or vb is None:
        return ('range', None)
    if op in ('div', 'mod') and vb == 0:
        return ('zero', text(Decimal(0), d))
    if op == 'add':
        r = Decimal(a) + Decimal(b)
    elif op == 'sub':
        r = Decimal(a) - Decimal(b)
    elif op == 'div':
        r = cut(Decimal(a), Decimal(b)).quantize(step(d), rounding=ROUND_DOWN)
    else:
        r = Decimal(a) % Decimal(b)  # sign of a, as a cutting division leaves it
    return ('ok', text(r, d)) if fits(r, d) else ('range', None)


def percent(base, part, n):
    d = max(decimals(base), decimals(part))
    vb, vp = aligned(base, d), aligned(part, d)
    if vb is None or vp is None:
        return ('range', None)
    if vb == 0:
        return ('zero', text(Decimal(0), n))
    r = cut(Decimal(part) * 100, Decimal(base)).quantize(step(n), rounding=ROUND_HALF_UP)
    return ('ok', text(r, n)) if fits(r, n) else ('range', None)


def round_text(t, n):
    d = decimals(t)
    if d == n:
        return ('ok', t)
    if d < n:
        return ('ok', t + ('.' if d == 0 and not t.endswith('.') else '') + '0' * (n - d))
    if len(t) > WORK:
        return ('range', None)
    return ('ok', text(Decimal(t).quantize(step(n), rounding=ROUND_HALF_UP), n, True))


RATES = {2: 10, 4: 10, 3: 20, 5: 20, 6: 5, 8: 5, 7: 7, 9: 7, 10: 22, 11: 22}


def tax(code, amount):
    rate = RATES.get(int(code) & 0xFF)
    if rate is None:
        return ('ok', '0.00')
    x = Decimal(amount).quantize(step(2), rounding=ROUND_HALF_UP)
    t = cut(x * rate, Decimal(100 + rate)).quantize(step(2), rounding=ROUND_HALF_UP)
    return ('ok', text(t, 2))


def bonus_price(price, cost, pct, share, total):
    a, b, d, e = integer(price), integer(cost), integer(share), integer(total)
    c = int(Decimal(pct).quantize(step(2), rounding=ROUND_HALF_UP).scaleb(2))
    if e == 0:
        return ('zero', '0.00')
    m = cut(Decimal(a) * d, Decimal(e)).to_integral_value(rounding=ROUND_DOWN)
    f = cut(Decimal(b) * (10000 - c), Decimal(10000)).to_integral_value(rounding=ROUND_HALF_UP)
    if abs(m) > MAX or abs(f) > MAX:
        return ('range', None)
    return ('ok', text(max(m, f).scaleb(-2), 2))


def bonus_price_qty(price, cost, quantity, amount):
    if Decimal(quantity) == 0:
        return ('zero', '0.00')
    per_unit = cut(Decimal(amount), Decimal(quantity)).quantize(step(2), rounding=ROUND_DOWN)
    return ('ok', text(min(Decimal(price) + per_unit, Decimal(cost)), 2))


def bonus_correction(price, cost, quantity, amount):
    """One step of 0.01 on as many units as the amount has hundredths, when the
    quantity holds them and the raised price stays within cost."""
    k = max(0, -Decimal(quantity).normalize().as_tuple().exponent)
    units = Decimal(amount) * 100
    raised = Decimal(price) + Decimal('0.01')
    if units > Decimal(quantity) or raised > Decimal(cost):
        return ('ok', '0')
    return ('ok', '1 ' + text(raised, 2) + ' ' + text(units, k))


def expected(fields):
    op, args = fields[0], fields[1:]
    if op in ('add', 'sub', 'mul', 'div', 'mod'):
        return two_operand(op, args[0], args[1])
    if op == 'cmp':
        d = max(decimals(args[0]), decimals(args[1]))
        if aligned(args[0], d) is None or aligned(args[1], d) is None:
            return ('range', None)
        diff = Decimal(args[0]) - Decimal(args[1])
        return ('ok', str((diff > 0) - (diff < 0)))
    if op == 'pct':
        return percent(args[0], args[1], int(args[2]))
    if op == 'round':
        return round_text(args[0], int(args[1]))
    if op == 'tax':
        return tax(args[0], args[1])
    if op == 'bprice':
        return bonus_price(*args[:5])
    if op == 'bqty':
        return bonus_price_qty(*args[:4])
    if op == 'bcor':
        return bonus_correction(*args[:4])
    raise ValueError('unknown operation ' + op)


ARITY = {'add': 2, 'sub': 2, 'mul': 2, 'div': 2, 'mod': 2, 'cmp': 2, 'pct': 3, 'round': 2,
         'tax': 2, 'bprice': 5, 'bqty': 4, 'bcor': 4}


def main():
    with localcontext() as c:
        c.prec = 200
        checked = 0
        wrong = []
        for number, line in enumerate(sys.stdin, 1):
            fields = line.rstrip('\n').split('\t')
            n = ARITY[fields[0]]
            status, got = fields[1 + n], fields[2 + n] if len(fields) > 2 + n else ''
            want_status, want = expected(fields[:1 + n])
            checked += 1
            # A range failure is checked by its status: the text is the saturated value.
            if status != want_status or (want is not None and got != want):
                wrong.append('line %d: %s -> expected %s %s, got %s %s'
                             % (number, ' '.join(fields[:1 + n]), want_status, want, status, got))
        for w in wrong[:30]:
            print(w)
        print('checked %d cases, %d differ' % (checked, len(wrong)))
        return 1 if wrong else 0


if __name__ == '__main__':
    sys.exit(main())
