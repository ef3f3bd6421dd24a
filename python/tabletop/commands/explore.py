"""``trio-tempo explore``: a local web page where moving a control changes the exact answer at once.

The server listens on the loopback interface only (``--host`` binds
elsewhere, with a warning), on a free port unless ``--port`` names one,
prints its address and opens the browser. Ctrl-C stops it.
"""

from __future__ import annotations

import argparse
import ipaddress
import socket
import sys
import webbrowser

from .common import FORMATTER, CommandError, bad_option, message, seconds, version, whole_number
from .solving import add_threads_option, mebibytes

DEFAULT_TIME_LIMIT = 30.0
DEFAULT_MEMORY_LIMIT_MIB = 1024
DEFAULT_SOLVES = 2
LOOPBACK = "127.0.0.1"


def port_number(text: str) -> int:
    value = whole_number(text)
    if not 0 <= value <= 65535:
        raise argparse.ArgumentTypeError(f"expected a port from 1 to 65535 (0 for a free one), got {text!r}")
    return value


def solve_count(text: str) -> int:
    value = whole_number(text)
    if not 1 <= value <= 64:
        raise argparse.ArgumentTypeError(f"expected from 1 to 64 settings at once, got {text!r}")
    return value


def add_parser(subparsers: argparse._SubParsersAction) -> None:
    parser = subparsers.add_parser(
        "explore", help="a local web page: move a control, see the exact answer change", formatter_class=FORMATTER,
        description="Starts a local web application over the exact solver: controls for the settings and the "
                    "rule set, the figures and charts of the report updating as they move, settings side by "
                    "side, an address that keeps them, and the report or the data to download. Nothing is "
                    "fetched from the network.")
    parser.add_argument("--port", type=port_number, default=0, help="port to listen on (default: a free one)")
    parser.add_argument("--host", default=LOOPBACK,
                        help="address to listen on; any other than the loopback interface lets other machines "
                             "reach the explorer")
    parser.add_argument("--no-browser", action="store_true", help="print the address only; open no browser")
    parser.add_argument("--time-limit", type=seconds, default=DEFAULT_TIME_LIMIT, metavar="SECONDS",
                        help="most time one request may take (one setting, one curve, one report)")
    parser.add_argument("--memory-limit", type=mebibytes, default=DEFAULT_MEMORY_LIMIT_MIB * 2**20, metavar="MIB",
                        help="memory one solve may take, in MiB; settings that would need more are refused "
                             f"(default: {DEFAULT_MEMORY_LIMIT_MIB})")
    parser.add_argument("--solves", type=solve_count, default=DEFAULT_SOLVES, metavar="N",
                        help="settings solved at the same time; more requests wait")
    add_threads_option(parser)
    parser.set_defaults(run=run)


def is_loopback(host: str) -> bool:
    try:
        addresses = {info[4][0] for info in socket.getaddrinfo(host, None, proto=socket.IPPROTO_TCP)}
    except (OSError, UnicodeError):
        return False
    return bool(addresses) and all(ipaddress.ip_address(address.split("%")[0]).is_loopback for address in addresses)


def listen(host: str, port: int) -> socket.socket:
    """A listening socket on ``host``:``port`` (a free port for 0), or the reason why there is none."""
    try:
        family, kind, protocol, _, address = socket.getaddrinfo(host, port, type=socket.SOCK_STREAM,
                                                                proto=socket.IPPROTO_TCP)[0]
    except (OSError, UnicodeError) as error:
        raise bad_option("--host", f"cannot listen on {host!r}: {getattr(error, 'strerror', None) or error}") \
            from None
    listener = socket.socket(family, kind, protocol)
    try:
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind(address)
        listener.listen(128)
    except OSError as error:
        listener.close()
        option = "--port" if port else "--host"
        raise bad_option(option, f"cannot listen on {host} port {port}: {error.strerror or error}") from None
    return listener


def address_of(host: str, port: int) -> str:
    return f"http://{f'[{host}]' if ':' in host else host}:{port}/"


def run(options: argparse.Namespace) -> int:
    try:
        import uvicorn

        from ..explore import create_app
        from ..explore.app import WILDCARDS
    except ImportError as error:
        raise CommandError(f"the explorer needs its extra packages ({error.name} is missing): "
                           "pip install 'trio-tempo[explore]'", status=1) from None

    listener = listen(options.host, options.port)
    port = listener.getsockname()[1]
    if not is_loopback(options.host):
        message(options, f"trio-tempo explore: warning: listening on {options.host}, not only on this machine: "
                         "anyone who can reach it may use the explorer")
    app = create_app(options.host, port, time_limit=options.time_limit, memory_limit=options.memory_limit,
                     solves=options.solves, version=version(), threads=options.threads)
    address = address_of(options.host if options.host not in WILDCARDS else socket.gethostname(), port)
    print(f"trio-tempo explore: {address} (Ctrl-C stops it)", flush=True)
    if not options.no_browser and not webbrowser.open(address):
        message(options, "trio-tempo explore: no browser found here; open the address above in one")
    config = uvicorn.Config(app, log_level="warning", access_log=False, timeout_graceful_shutdown=2,
                            lifespan="on")
    try:
        uvicorn.Server(config).run(sockets=[listener])
    except KeyboardInterrupt:
        pass
    finally:
        listener.close()
    print("trio-tempo explore: stopped", file=sys.stderr)
    return 0
