// Parser script; filled in with its scraper.
