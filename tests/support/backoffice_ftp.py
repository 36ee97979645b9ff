# Plain FTP back office for the tests: pyftpdlib serving one folder to one user
# on a free loopback port (written to the port file once listening).
import os
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer

root, user, password, port_file = sys.argv[1:5]
authorizer = DummyAuthorizer()
authorizer.add_user(user, password, root, perm="elradfmwMT")
handler = FTPHandler
handler.authorizer = authorizer
handler.permit_foreign_addresses = False
server = FTPServer(("127.0.0.1", 0), handler)
tmp = port_file + ".part"
with open(tmp, "w") as f:
    f.write(str(server.socket.getsockname()[1]))
os.rename(tmp, port_file)
server.serve_forever()
