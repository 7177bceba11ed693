# The README's commands. `make run` starts the application, `make test` runs every test.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
PORT ?= 3260

.PHONY: setup frontend build run test test-cpp test-web bench package clean

setup:
	bash scripts/setup.sh

frontend: setup
	@if [ -f frontend/package.json ]; then npm --prefix frontend run build; \
	else mkdir -p frontend/dist && cp frontend/index.html frontend/dist/; fi

build: frontend
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	@if [ -n "$$DISPLAY$$WAYLAND_DISPLAY" ]; then \
	  exec $(BUILD_DIR)/orvanta-solution; \
	else \
	  echo "No display found (neither DISPLAY nor WAYLAND_DISPLAY is set)."; \
	  echo "Serving the application in browser mode: open http://127.0.0.1:$(PORT)/"; \
	  QX_SOLUTIONS_DIR=$(CURDIR)/solutions QX_FRONTEND_DIR=$(CURDIR)/frontend/dist \
	    exec $(BUILD_DIR)/quorvex --port $(PORT) --host 127.0.0.1; \
	fi

test: build
	$(MAKE) test-cpp test-web

test-cpp:
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

test-web:
	@if [ -f frontend/package.json ]; then \
	  npm --prefix frontend test && \
	  QUORVEX_BIN=$(CURDIR)/$(BUILD_DIR)/quorvex npm --prefix frontend run test:e2e; \
	fi

bench: build
	bash bench/run.sh $(BUILD_DIR)

# The Debian package, in $(BUILD_DIR)/package/.
package: build
	cd $(BUILD_DIR) && cpack -G DEB

clean:
	rm -rf $(BUILD_DIR) frontend/dist
