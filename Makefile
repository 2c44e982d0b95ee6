# make demo / make test do all set-up from nothing: interpreter, .venv, build, install.
SHELL := /bin/bash
VENV  := .venv
VPY   := $(VENV)/bin/python
# The interpreter the venv is made with; empty means whatever tools/find-python finds.
PYTHON ?=
DEV   ?= build/dev
T     ?= tests

.PHONY: demo test install dev devtest lint bench sanitize clean

$(VENV)/.ready: pyproject.toml tools/find-python
	@py=$(if $(PYTHON),$(PYTHON),$$(tools/find-python)) && echo "using $$py" && $$py -m venv --clear $(VENV)
	$(VPY) -m pip install -q --upgrade pip
	$(VPY) -m pip install -q scikit-build-core pybind11 cmake ninja jinja2 junit-xml pytest junitparser ruff
	@touch $@

# Incremental: scikit-build-core keeps its build tree under build/<wheel tag>.
# pip runs verbose so the build's progress shows; only ninja's [n/N] lines, the
# build backend's stage lines and errors are kept (the whole log: build/install.log).
install: $(VENV)/.ready
	@echo "building zelto-tavrin (one C++ extension module per module of the package) and installing it into $(VENV)"
	@mkdir -p build && set -o pipefail && $(VPY) -m pip install -v --no-build-isolation '.[test]' 2>&1 \
	    | tee build/install.log | awk '/^ *\[[0-9]+\/[0-9]+\]|^\*\*\*|[Ee]rror|FAILED|^Successfully/ { print; fflush() }' \
	    || { echo "*** the build or install failed; the whole log is build/install.log"; exit 1; }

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

# Static checks: ruff (rules in pyproject.toml) on the Python, clang-format on the C++ sources.
# clang-format is the version the sources follow, pinned and installed from PyPI into the venv,
# so every machine formats alike (no root, no system package).
CLANG_FORMAT_VERSION := 14.0.6
$(VENV)/.clang-format-$(CLANG_FORMAT_VERSION): $(VENV)/.ready
	$(VPY) -m pip install -q clang-format==$(CLANG_FORMAT_VERSION)
	@touch $@

lint: $(VENV)/.ready $(VENV)/.clang-format-$(CLANG_FORMAT_VERSION)
	$(VPY) -m ruff check tests bench tools
	find src \( -name '*.cpp' -o -name '*.hpp' \) -print0 | xargs -0 $(VENV)/bin/clang-format --dry-run -Werror

# AddressSanitizer + UBSan: the modules built in a build directory of their own, the suite
# run against that tree with the runtime preloaded (the interpreter itself is not
# instrumented), the interpreter's allocator off so ASan sees every block, leak
# detection off (the interpreter keeps objects until exit), and a larger stack
# for the deep-nesting tests (instrumented frames are bigger). Every process of the
# run (pytest, forked servers, programs started as children) writes its reports into
# a file of its own under $(SANLOGS) instead of stderr, where a passing test would hide
# a child's: the target fails when any report file is there, naming it.
SAN      ?= build/sanitize
SANLOGS  := $(SAN)/reports
SANFLAGS := -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined
sanitize: $(VENV)/.ready
	@[ -f $(SAN)/build.ninja ] || PATH=$(abspath $(VENV))/bin:$$PATH cmake -S . -B $(SAN) -G Ninja \
	    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPython_EXECUTABLE=$(abspath $(VPY)) \
	    -DCMAKE_CXX_FLAGS="$(SANFLAGS)" -DCMAKE_MODULE_LINKER_FLAGS="$(SANFLAGS)" \
	    -Dpybind11_DIR=$$($(VPY) -m pybind11 --cmakedir) >/dev/null
	PATH=$(abspath $(VENV))/bin:$$PATH cmake --build $(SAN)
	@rm -rf $(SANLOGS) && mkdir -p $(SANLOGS)
	ulimit -s 262144 && \
	LD_PRELOAD="$$($(CXX) -print-file-name=libasan.so) $$($(CXX) -print-file-name=libubsan.so)" \
	PYTHONMALLOC=malloc ASAN_OPTIONS=detect_leaks=0:abort_on_error=1:log_path=$(abspath $(SANLOGS))/asan \
	UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:log_path=$(abspath $(SANLOGS))/ubsan \
	PYTHONPATH=$(SAN)/pkg $(VPY) -m pytest $(T) -p no:cacheprovider; status=$$?; \
	reports=$$(find $(SANLOGS) -type f | sort); \
	if [ -n "$$reports" ]; then \
	    for f in $$reports; do echo "*** sanitizer report: $$f"; grep -m1 -E 'ERROR|runtime error' $$f; done; \
	    exit 1; \
	fi; exit $$status

bench: install
	$(VPY) bench/run.py
	$(VPY) bench/server.py
	$(VPY) bench/reports.py
	$(VPY) bench/growth.py
	$(VPY) bench/server_load.py
	$(VPY) bench/server_memory.py
	$(VPY) bench/server_holders.py
	$(VPY) bench/marshal.py
	$(VPY) bench/logview.py
	$(VPY) bench/reportable.py

clean:
	rm -rf build $(VENV)
