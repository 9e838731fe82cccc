#!/usr/bin/env python3
"""Builds the demo database: the service's tables, the security tables and the client's
metadata in one database, with the demo's accounts, workplaces, modules and icons.

  build-demo.py sqlite FILE
  build-demo.py postgresql "Provider=PostgreSQL;Data Source=host[:port];User ID=...;Password=...;Initial Catalog=db"

The PostgreSQL form runs psql; the password travels in its environment, never on a command
line, and is left out of the connection text stored in the demo's CONNECTIONS row.
"""
import os
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DEMO = os.path.join(ROOT, 'demo')


def read(path, mode='r'):
    with open(path, mode, **({} if 'b' in mode else {'encoding': 'utf-8', 'newline': ''})) as f:
        return f.read()


def module_text(base):
    """The stored form: the header's length + 1, CR LF, the header, the program."""
    header = read(base + '.header')
    program = read(base + '.program')
    return '%d\r\n%s%s' % (len(header) + 1, header, program)


def quote(text):
    return "'" + text.replace("'", "''") + "'"


def blob(data, postgres):
    h = data.hex()
    return ("decode('%s', 'hex')" % h) if postgres else ("X'%s'" % h)


def text_blob(text, postgres):
    return blob(text.encode('utf-8'), postgres)


def generated(postgres):
    """Rows whose values the dialects write differently: blobs and the character 127."""
    out = []
    mods = os.path.join(DEMO, 'modules')
    params = [l.strip() for l in read(os.path.join(mods, '0.params')).splitlines() if l.strip()]
    del_char = "chr(127)" if postgres else "char(127)"
    # The parameter text goes in with its separators made by the database.
    expr = " || ".join("%s || %s" % (del_char, quote(p)) for p in params) or "''"
    # Carriage returns go in by the database as well: the command-line shell drops those of
    # a literal, which would shift the body's header length.
    cr_char = "chr(13)" if postgres else "char(13)"
    body = quote(module_text(os.path.join(mods, '0'))).replace('\r', "' || %s || '" % cr_char)
    out.append("UPDATE qav_arms SET arm_body = %s, arm_params = %s WHERE arm_id = 1;" % (body, expr))
    ids = sorted(int(n.split('.')[0]) for n in os.listdir(mods) if n.endswith('.program') and n != '0.program')
    for i in ids:
        out.append("INSERT INTO qav_body_functions (func_id, func_call_name, func_body) VALUES (%d, %s, %s);"
                   % (i, quote('MODULE%d' % i), text_blob(module_text(os.path.join(mods, str(i))), postgres)))
    icons = os.path.join(DEMO, 'icons')
    for name in sorted(os.listdir(icons)):
        if not name.endswith('.bmp'):
            continue
        icon, size = name[:-4].rsplit('.', 1)
        code = {'16': 2, '32': 3}[size]
        out.append("INSERT INTO qav_bitmaps (bmp_name, bmp_size, bmp_type, bmp_status, bmp_data) VALUES (%s, %d, 51, 101, %s);"
                   % (quote(icon), code, blob(read(os.path.join(icons, name), 'rb'), postgres)))
    return '\n'.join(out) + '\n'


def script(postgres, connection_row=None):
    engine = 'postgresql' if postgres else 'sqlite'
    parts = [read(os.path.join(ROOT, 'service', 'schema', 'main.%s.sql' % engine)),
             read(os.path.join(ROOT, 'service', 'schema', 'security.%s.sql' % engine)),
             read(os.path.join(ROOT, 'core', 'schema', 'client.%s.sql' % engine)),
             read(os.path.join(DEMO, 'hubrix-seed.sql')),
             # The seed writes the separator character 127 in SQLite's spelling.
             read(os.path.join(DEMO, 'qav-seed.sql')).replace('char(127)', 'chr(127)' if postgres else 'char(127)'),
             generated(postgres)]
    if connection_row:
        parts.append("UPDATE CONNECTIONS SET HOST_STRING = %s WHERE VIRT_CONNECT = 1;\n" % quote(connection_row))
    return '\n'.join(parts)


def parse_ado(text):
    fields = {}
    for item in text.split(';'):
        if '=' in item:
            k, v = item.split('=', 1)
            fields[k.strip().lower()] = v.strip()
    return fields


def main(argv):
    if len(argv) != 3 or argv[1] not in ('sqlite', 'postgresql'):
        sys.stderr.write(__doc__)
        return 2
    if argv[1] == 'sqlite':
        target = argv[2]
        tmp = target + '.new'
        if os.path.exists(tmp):
            os.remove(tmp)
        subprocess.run(['sqlite3', '-bail', tmp], input=script(False).encode('utf-8'), check=True)
        os.replace(tmp, target)
        return 0
    f = parse_ado(argv[2])
    host, _, port = f.get('data source', 'localhost').partition(':')
    env = dict(os.environ, PGHOST=host or 'localhost', PGPORT=port or '5432',
               PGUSER=f.get('user id', ''), PGDATABASE=f.get('initial catalog', ''))
    if f.get('password'):
        env['PGPASSWORD'] = f['password']
    stored = ';'.join(i for i in argv[2].split(';')
                      if '=' in i and i.split('=', 1)[0].strip().lower() != 'password')
    subprocess.run(['psql', '-q', '-v', 'ON_ERROR_STOP=1', '-1', '-f', '-'],
                   input=script(True, stored).encode('utf-8'), env=env, check=True)
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
