"""Demo: build a small report tree with the element classes and print its XML."""
from zelto.tavrin.toplevel.korrin import Tavrin
from zelto.tavrin.toplevel.nadrel import Nadrel


def main():
    root = Tavrin()
    suite = root.testsuite
    suite.start()
    suite.archivefile = "/tmp/archive.zip"
    hosts = Nadrel("host")
    hosts.extend(["runner-1", "runner-2"])
    suite.stop()
    root.generate_dom()
    print(root.get_dom_as_string().decode("utf-8"), end="")


if __name__ == "__main__":
    main()
