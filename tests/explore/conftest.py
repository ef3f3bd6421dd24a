from __future__ import annotations

import json
import threading
from types import SimpleNamespace

import pytest

pytest.importorskip("starlette", reason="the explorer's extra packages are not installed")
pytest.importorskip("uvicorn", reason="the explorer's extra packages are not installed")

from starlette.testclient import TestClient  # noqa: E402
from tabletop.commands.explore import listen  # noqa: E402
from tabletop.explore import create_app  # noqa: E402

# The address the handler tests' client names as its Host.
TEST_HOST, TEST_PORT = "127.0.0.1", 8765


def events(response) -> list[dict]:
    """The JSON lines of a streamed answer."""
    return [json.loads(line) for line in response.text.splitlines()]


def answer(response) -> dict:
    """The last event of a streamed answer (the result, the error or the cancellation), or the JSON answer."""
    if response.headers["content-type"].startswith("application/x-ndjson"):
        return events(response)[-1]
    return response.json()


@pytest.fixture
def make_client():
    """A client of a fresh explorer's handlers, with limits of the test's choosing."""
    clients = []

    def make(**limits) -> TestClient:
        app = create_app(TEST_HOST, TEST_PORT, warm=False, **limits)
        client = TestClient(app, base_url=f"http://{TEST_HOST}:{TEST_PORT}")
        client.__enter__()
        clients.append(client)
        return client

    yield make
    for client in clients:
        client.__exit__(None, None, None)


@pytest.fixture
def client(make_client):
    return make_client()


def post(client, path: str, setting: dict, *, tab: str = "tab", slot: int = 0, **headers):
    return client.post(path, json={"tab": tab, "slot": slot, "setting": setting}, headers=headers)


class Served(SimpleNamespace):
    """A real server on a free loopback port, in a thread of the test process."""

    def stop(self) -> None:
        self.server.should_exit = True
        self.thread.join(timeout=30)
        self.listener.close()


def serve(**options) -> Served:
    import uvicorn

    listener = listen("127.0.0.1", 0)
    port = listener.getsockname()[1]
    app = create_app("127.0.0.1", port, **options)
    server = uvicorn.Server(uvicorn.Config(app, log_level="warning", access_log=False, lifespan="on"))
    thread = threading.Thread(target=server.run, kwargs={"sockets": [listener]}, daemon=True)
    thread.start()
    served = Served(url=f"http://127.0.0.1:{port}/", port=port, app=app, server=server, thread=thread,
                    listener=listener)
    while not server.started and thread.is_alive():
        thread.join(timeout=0.01)
    return served


@pytest.fixture(scope="module")
def served():
    running = serve(time_limit=120.0)
    yield running
    running.stop()


@pytest.fixture(scope="session")
def browser():
    """One headless browser for the explorer's page tests."""
    from installer.browser import browser_session

    yield from browser_session()
