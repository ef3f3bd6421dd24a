"""The explorer's web application: one page, its scripts, and the solving behind it.

    GET  /                    the page (the settings travel in its address)
    GET  /static/...          its script and style, and the charting library's script
    POST /api/profile         one setting's figures and the series of its charts
    POST /api/curves          the chance of the goal against the base unit, every rule set
    POST /api/data            what "download data" writes: the exact figure and the whole profile
    POST /api/report          what "download report" writes: the page of trio-tempo report

A POST carries JSON: ``{"tab": ID, "slot": N, "order": K, "setting": {field: text}}``
(``order`` counts the tab's requests, so that a late older one never cancels a newer)
(see ``settings.FIELDS``). Its answer is a stream of JSON lines: a
``{"progress": fraction}`` now and then while the work goes on, then one
``{"result": ...}``, ``{"error": text}`` (``"field"`` names a refused field)
or ``{"cancelled": true}`` when a newer request for the same tab and slot took
its place.

Every request must name this server as its Host, and any Origin it carries
must be this server's own, so that neither a page elsewhere nor a name
rebound to this machine can drive it; a page elsewhere may link to the page
(a top-level visit) but may not fetch from it, frame it or start its work.
Every script and style is served from an installed package: the page makes
no request beyond this server.
"""

from __future__ import annotations

import contextlib
import html
import json
import socket
import threading
from collections.abc import AsyncIterator, Callable, Iterable
from importlib import resources
from pathlib import Path
from typing import Any

from starlette.applications import Starlette
from starlette.datastructures import Headers
from starlette.requests import Request
from starlette.responses import FileResponse, JSONResponse, PlainTextResponse, Response, StreamingResponse
from starlette.routing import Mount, Route
from starlette.staticfiles import StaticFiles
from starlette.types import ASGIApp, Receive, Scope, Send

from ..commands.common import plain
from ..odds import DEFAULT_MEMORY_LIMIT
from . import figures
from .figures import Limits
from .settings import FIELDS, BadSetting, Setting, parse, rule_sets
from .work import Busy, Work

STATIC = resources.files(__package__) / "static"
# A request's body is a setting and two ids: anything much longer is not one.
LONGEST_BODY = 16 * 1024
# The settings one page compares side by side: each has its place for work.
SLOTS = 4

SECURITY_HEADERS = {
    "content-security-policy": "default-src 'none'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
                               "img-src 'self' data: blob:; connect-src 'self'; font-src 'self'; "
                               "frame-ancestors 'none'; base-uri 'none'; form-action 'none'",
    "x-content-type-options": "nosniff",
    "x-frame-options": "DENY",
    "referrer-policy": "no-referrer",
    "cross-origin-opener-policy": "same-origin",
    "cross-origin-resource-policy": "same-origin",
}


def plotly_script() -> Path:
    """The charting library's script, as its Python package ships it."""
    return Path(str(resources.files("plotly") / "package_data" / "plotly.min.js"))


WILDCARDS = ("0.0.0.0", "::", "")


def own_hosts(host: str, port: int) -> set[str]:
    """The Host values that name this server: the loopback names and the address it listens on (for
    every address of the machine, the machine's names and addresses)."""
    names = {"127.0.0.1", "localhost", "::1", host}
    if host in WILDCARDS:
        names.discard(host)
        names |= {socket.gethostname(), socket.getfqdn()}
        with contextlib.suppress(OSError):
            names |= {info[4][0] for info in socket.getaddrinfo(socket.gethostname(), None)}
    return {f"[{name}]:{port}" if ":" in name else f"{name}:{port}" for name in names}


class Guard:
    """Refuses a request whose Host is not this server's, whose Origin is another's, or that a page
    elsewhere sent (other than a visit to the page itself); adds the security headers to every answer."""

    def __init__(self, app: ASGIApp, hosts: Iterable[str]) -> None:
        self.app = app
        self.hosts = {name.lower() for name in hosts}
        self.origins = {f"http://{name}" for name in self.hosts}

    def refusal(self, scope: Scope) -> str | None:
        headers = Headers(scope=scope)
        host = headers.get("host", "").lower()
        if host not in self.hosts:
            return f"refused: the explorer answers only as {' or '.join(sorted(self.hosts))}, not {host!r}"
        origin = headers.get("origin")
        if origin is not None and origin.lower() not in self.origins:
            return f"refused: a page of {origin} may not use the explorer"
        site = headers.get("sec-fetch-site")
        visit = (scope["method"] == "GET" and scope["path"] == "/" and headers.get("sec-fetch-mode") == "navigate"
                 and headers.get("sec-fetch-dest") == "document")
        if site not in (None, "same-origin", "none") and not visit:
            return "refused: a page elsewhere may not use the explorer"
        return None

    async def __call__(self, scope: Scope, receive: Receive, send: Send) -> None:
        if scope["type"] == "websocket":  # the page opens none
            await send({"type": "websocket.close", "code": 1008})
            return
        if scope["type"] != "http":
            await self.app(scope, receive, send)
            return

        async def secured(message: dict[str, Any]) -> None:
            if message["type"] == "http.response.start":
                headers = [(name, value) for name, value in message.get("headers", [])
                           if name.decode("latin-1").lower() not in SECURITY_HEADERS]
                headers += [(name.encode(), value.encode()) for name, value in SECURITY_HEADERS.items()]
                message = {**message, "headers": headers}
            await send(message)

        reason = self.refusal(scope)
        if reason is not None:
            await PlainTextResponse(reason, status_code=403)(scope, receive, secured)
            return
        await self.app(scope, receive, secured)


def meta(limits: Limits, version: str) -> dict[str, Any]:
    """What the page needs to know before its first request: the fields, the rule sets, the limits."""
    return {
        "version": version,
        "fields": {name: {"label": label, "option": option, "default": plain(default)}
                   for name, (label, option, _, default) in FIELDS.items()},
        "rules": [{"name": rules.name, "label": rules.label, "description": rules.description,
                   "street_limit": rules.street_bet, "system": rules.system is not None} for rules in rule_sets()],
        "slots": SLOTS,
        "time_limit": limits.time_limit,
        "memory_limit": limits.memory_limit,
    }


def page_text(limits: Limits, version: str) -> str:
    """The page, with what it needs to know as data in it (not as script)."""
    text = (STATIC / "index.html").read_text(encoding="utf-8")
    data = json.dumps(meta(limits, version)).replace("<", "\\u003c")
    return text.replace("{{META}}", html.escape(data, quote=False)).replace("{{VERSION}}", html.escape(version))


class Explorer:
    """The handlers, over one ``Work``."""

    def __init__(self, limits: Limits, version: str, solves: int) -> None:
        self.limits = limits
        self.version = version
        self.work = Work(solves)
        self.page = page_text(limits, version)

    async def index(self, request: Request) -> Response:
        return Response(self.page, media_type="text/html; charset=utf-8", headers={"cache-control": "no-store"})

    async def plotly(self, request: Request) -> Response:
        return FileResponse(plotly_script(), media_type="text/javascript",
                            headers={"cache-control": "max-age=86400"})

    async def _request(self, request: Request) -> tuple[tuple[str, int], int, Setting]:
        """The place (tab, slot), the order and the checked setting of a POST; raises BadRequest or BadSetting."""
        if request.headers.get("content-type", "").split(";")[0].strip() != "application/json":
            raise BadRequest("expected a JSON body (content-type: application/json)")
        body = bytearray()
        async for chunk in request.stream():
            body += chunk
            if len(body) > LONGEST_BODY:
                raise BadRequest(f"the request is longer than {LONGEST_BODY} bytes")
        try:
            document = json.loads(body)
        except ValueError:
            raise BadRequest("the body is not JSON") from None
        if not isinstance(document, dict) or not isinstance(document.get("setting", {}), dict):
            raise BadRequest('expected {"tab": ID, "slot": N, "setting": {field: value}}')
        tab, slot = document.get("tab", ""), document.get("slot", 0)
        if not isinstance(tab, str) or len(tab) > 64 or type(slot) is not int or not 0 <= slot < SLOTS:
            raise BadRequest(f"expected a tab id of at most 64 characters and a slot from 0 to {SLOTS - 1}")
        order = document.get("order", 0)
        if type(order) is not int or not 0 <= order < 2**53:
            raise BadRequest("expected the order of a request as a whole number from 0 to 2**53")
        fields = document.get("setting", {})
        if not all(isinstance(value, (str, int, float)) for value in fields.values()):
            raise BadRequest("expected each field of the setting as a text or a number")
        return (tab, slot), order, parse(fields)

    def _streamed(self, kind: str, work: Callable[[Setting, Callable[..., None]], Any], *,
                  report: bool = False) -> Callable[[Request], Any]:
        async def handler(request: Request) -> Response:
            try:
                place, order, setting = await self._request(request)
            except BadRequest as error:
                return JSONResponse({"error": str(error)}, status_code=400)
            except BadSetting as error:
                return JSONResponse({"error": str(error), "field": error.field, "reason": error.reason})
            try:
                events = self.work.events((kind, *place), lambda progress: work(setting, progress), order=order,
                                          report=report)
                first = await anext(events)
            except Busy as error:
                return JSONResponse({"error": str(error)}, status_code=503)
            return StreamingResponse(lines(first, events), media_type="application/x-ndjson",
                                     headers={"cache-control": "no-store"})

        return handler

    def _profile(self, setting: Setting, progress: Callable[..., None]) -> Any:
        return self.work.cached(("profile", setting), lambda: figures.solve_profile(setting, self.limits, progress),
                                figures.profile_numbers)

    def profile(self, setting: Setting, progress: Callable[..., None]) -> dict[str, Any]:
        return figures.profile_document(setting, self._profile(setting, progress))

    def curves(self, setting: Setting, progress: Callable[..., None]) -> dict[str, Any]:
        return self.work.cached(("curves", figures.curve_key(setting)),
                                lambda: figures.curves_document(setting, self.limits, progress),
                                figures.curves_numbers)

    def data(self, setting: Setting, progress: Callable[..., None]) -> dict[str, Any]:
        return figures.data_document(setting, self._profile(setting, progress))

    def report(self, setting: Setting, progress: Callable[..., None]) -> dict[str, Any]:
        return {"page": figures.report_page(setting, self.limits, self.version, progress)}

    def routes(self) -> list:
        return [
            Route("/", self.index),
            Route("/static/plotly.min.js", self.plotly),
            Mount("/static", StaticFiles(directory=str(STATIC)), name="static"),
            Route("/api/profile", self._streamed("profile", self.profile), methods=["POST"]),
            Route("/api/curves", self._streamed("curves", self.curves), methods=["POST"]),
            Route("/api/data", self._streamed("data", self.data), methods=["POST"]),
            Route("/api/report", self._streamed("report", self.report, report=True), methods=["POST"]),
        ]


class BadRequest(ValueError):
    """A request the page would never send."""


async def lines(first: dict[str, Any], events: AsyncIterator[dict[str, Any]]) -> AsyncIterator[bytes]:
    """The events as JSON lines; closing the stream (the tab went away) cancels the work."""
    try:
        yield encoded(first)
        async for event in events:
            yield encoded(event)
    finally:
        await events.aclose()


def encoded(event: dict[str, Any]) -> bytes:
    return json.dumps(event, allow_nan=False, separators=(",", ":")).encode() + b"\n"


def warm_up() -> None:
    """Loads the report's modules (and with them matplotlib) while the page loads, not at the first figure."""
    from ..report import data  # noqa: F401


def create_app(host: str = "127.0.0.1", port: int = 8000, *, time_limit: float = 30.0,
               memory_limit: int = DEFAULT_MEMORY_LIMIT // 2, solves: int = 2, version: str = "unknown",
               warm: bool = True, threads: int | None = None) -> Starlette:
    """The explorer's application for a server listening on ``host``:``port``; ``threads`` for each
    profile's runs followed spin by spin (None: every core)."""
    explorer = Explorer(Limits(time_limit, memory_limit, threads), version, solves)

    @contextlib.asynccontextmanager
    async def lifespan(app: Starlette) -> AsyncIterator[None]:
        if warm:
            threading.Thread(target=warm_up, name="explore-warm-up", daemon=True).start()
        try:
            yield
        finally:
            explorer.work.close()

    app = Starlette(routes=explorer.routes(), lifespan=lifespan)
    app.state.explorer = explorer
    app.add_middleware(Guard, hosts=own_hosts(host, port))
    return app
