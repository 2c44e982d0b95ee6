# make demo / make test do all set-up from nothing: interpreter, .venv, build, install.
SHELL := /bin/bash
VENV  := .venv
VPY   := $(VENV)/bin/python
DEV   ?= build/dev
T     ?= tests

.PHONY: demo test install dev devtest bench clean

$(VENV)/.ready: pyproject.toml tools/find-python
	@py=$$(tools/find-python) && echo "using $$py" && $$py -m venv --clear $(VENV)
	$(VPY) -m pip install -q --upgrade pip
	$(VPY) -m pip install -q scikit-build-core pybind11 cmake ninja jinja2 junit-xml pytest junitparser
	@touch $@

# Incremental: scikit-build-core keeps its build tree under build/<wheel tag>.
install: $(VENV)/.ready
	$(VPY) -m pip install -q --no-build-isolation '.[test]'

test: install
	@tools/ensure-browser
	$(VPY) -m pytest $(T)

demo: install
	$(VPY) tools/demo.py

# Developer loop: build into $(DEV)/pkg and test against that tree without installing.
dev: $(VENV)/.ready
	@[ -f $(DEV)/build.ninja ] || PATH=$(abspath $(VENV))/bin:$$PATH cmake -S . -B $(DEV) -G Ninja \
	    -DCMAKE_BUILD_TYPE=Release -DPython_EXECUTABLE=$(abspath $(VPY)) \
	    -Dpybind11_DIR=$$($(VPY) -m pybind11 --cmakedir) >/dev/null
	@PATH=$(abspath $(VENV))/bin:$$PATH cmake --build $(DEV) -- -k 0 || echo "*** some modules failed to build (see above) ***"

devtest: dev
	PYTHONPATH=$(DEV)/pkg $(VPY) -m pytest $(T)

bench: install
	$(VPY) bench/run.py
	$(VPY) bench/server.py
	$(VPY) bench/reports.py

clean:
	rm -rf build $(VENV)
