"""The explorer: a local web application over the exact solver (``trio-tempo explore``).

    app = create_app("127.0.0.1", port)      # a Starlette application, served by uvicorn

It presents what the library works out, never working a figure out itself:
``settings`` reads and checks one setting as the commands do, ``figures``
asks the library (``tabletop.odds``, the report's data) for what the page
shows, ``work`` runs that work bounded and cancellable, ``app`` serves the page
(``static/``) and answers its requests.
"""

from .app import create_app

__all__ = ["create_app"]
